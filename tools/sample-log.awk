# Writes a sample game-server log on standard output: kills in the wording of
# examples/messages.txt, chat, joins and other lines that match no template.
# The same seed and line count always give the same bytes, with any awk.
#
#   LC_ALL=C awk -v seed=1 -v lines=2000 -f tools/sample-log.awk > server.log
#
# The bundled example's logs were made with seeds 1 (alpha) and 2 (bravo) and
# 2000 lines each.

# A random whole number from 0 to n-1. The generator is the minimal standard
# one (x * 16807 mod 2^31-1): every product stays below 2^46, so the double
# arithmetic of every awk computes it exactly.
function rnd(n) {
  state = (state * 16807) % 2147483647
  return state % n
}

# A player index, the lower ones more often: a core of regulars and a tail of
# occasional visitors.
function somePlayer(  a, b) {
  a = rnd(count)
  b = rnd(count)
  return a < b ? a : b
}

# The name as this line writes it: a few regulars are sometimes typed in
# capitals, which the ladder counts as the same player under the name it
# first saw.
function shown(i) {
  if (!seen[i]) {
    seen[i] = 1
    return name[i]
  }
  if (shouty[i] && rnd(4) == 0) return toupper(name[i])
  return name[i]
}

function addPlayer(text, ascii) {
  name[count] = text
  skill[count] = 1 + rnd(10)
  shouty[count] = ascii && rnd(6) == 0
  count++
}

function kill(  k, v, t, pick) {
  k = somePlayer()
  do v = somePlayer(); while (v == k)
  # The better player of the two wins more often.
  if (rnd(skill[k] + skill[v]) >= skill[k]) { t = k; k = v; v = t }
  pick = rnd(20)
  if (pick < 7) print shown(k) " killed " shown(v)
  else if (pick < 12) print shown(v) " was killed by " shown(k)
  else if (pick < 16) print shown(k) " fragged " shown(v) " with a rocket launcher"
  else if (pick < 18) print shown(k) " sent " shown(v) "'s ghost home"
  else print shown(v) " got telefragged by " shown(k)
}

function other(  p, pick) {
  p = somePlayer()
  pick = rnd(12)
  if (pick == 0) print "Server: map changed to " maps[rnd(6)]
  else if (pick == 1) print name[p] " entered the game"
  else if (pick == 2) print name[p] " left the game"
  else if (pick == 3) print name[p] " joined team " (rnd(2) ? "red" : "blue")
  else if (pick == 4) print name[p] " fell into the lava"
  else if (pick == 5) print "Server: " (4 + rnd(28)) " players online"
  else print name[p] ": " chat[rnd(8)]
}

BEGIN {
  state = (seed + 0) % 2147483646 + 1
  for (i = 0; i < 8; i++) rnd(2)

  split("Dark Night Iron Frost Blaze Shadow Silent Rapid Lucky Crazy Mad Red " \
        "Blue Ghost Toxic Turbo Cyber Nova Storm Rogue Pixel Alpha Omega Grim " \
        "Zero Hyper Neon Solar Wild Sly", prefix, " ")
  split("Wolf Fox Hawk Viper Blade Sniper Raven Tiger Bear Shark Knight Ninja " \
        "Reaper Falcon Cobra Dragon Jester Spark Bolt Fang", suffix, " ")
  split("dm_canyon dm_foundry ctf_harbor dm_quarry ctf_tundra dm_reactor", m, " ")
  for (i = 0; i < 6; i++) maps[i] = m[i + 1]
  split("gg|nice shot|lag!!|wp|rematch?|brb|who is on red?|ez", c, "|")
  for (i = 0; i < 8; i++) chat[i] = c[i + 1]

  # Regulars with names that test a page: blanks, letters beyond ASCII, HTML.
  count = 0
  addPlayer("Zoë", 0)
  addPlayer("Big Bad Wolf", 1)
  addPlayer("Jürgen", 0)
  addPlayer("<script>alert(\"pwned\")</script>", 0)
  addPlayer("Ольга", 0)
  addPlayer("Tom & Jerry", 1)
  addPlayer("中村", 0)
  addPlayer("O'Neil", 1)
  addPlayer("José Álvarez", 0)
  addPlayer("Łukasz", 0)

  # And a few hundred more, each from its own pair of words.
  while (count < 300) {
    a = 1 + rnd(30)
    b = 1 + rnd(20)
    if ((a, b) in used) continue
    used[a, b] = 1
    style = rnd(6)
    if (style == 0) addPlayer(prefix[a] suffix[b], 1)
    else if (style == 1) addPlayer(tolower(prefix[a]) "_" tolower(suffix[b]), 1)
    else if (style == 2) addPlayer(prefix[a] " " suffix[b], 1)
    else if (style == 3) addPlayer("xX" prefix[a] suffix[b] "Xx", 1)
    else if (style == 4) addPlayer(prefix[a] suffix[b] (1 + rnd(99)), 1)
    else addPlayer(toupper(prefix[a]) tolower(suffix[b]), 1)
  }

  for (n = 0; n < lines; n++) {
    if (rnd(3) < 2) kill()
    else other()
  }
}
