# Writes a sample Quake III games.log on standard output, for the quake3
# profile: matches of kills (by players, by the world, suicides), chat that
# quotes kill lines, items, connects, scores. The same seed and match count
# always give the same bytes, with any awk.
#
#   LC_ALL=C awk -v seed=3 -v matches=3 -f tools/sample-quake3-log.awk > games.log
#
# The bundled example's charlie/games.log was made with seed 3 and 3
# matches.

# A random whole number from 0 to n-1 (the minimal standard generator, as in
# sample-log.awk).
function rnd(n) {
  state = (state * 16807) % 2147483647
  return state % n
}

# The game clock, right-aligned minutes:seconds as the game writes it.
function stamp(  m, s) {
  m = int(clock / 60)
  s = clock % 60
  return sprintf("%3d:%02d", m, s)
}

function emit(text) {
  clock += rnd(9)
  print stamp() " " text
}

# A client in the match; the lower slots play more.
function someClient(  a, b) {
  a = rnd(inGame)
  b = rnd(inGame)
  return slot[a < b ? a : b]
}

function kill(  k, v, pick, t) {
  v = someClient()
  pick = rnd(20)
  if (pick == 0) {
    emit("Kill: 1022 " v " 22: <world> killed " name[v] " by MOD_TRIGGER_HURT")
  } else if (pick == 1) {
    emit("Kill: 1022 " v " 19: <world> killed " name[v] " by MOD_FALLING")
  } else if (pick == 2) {
    emit("Kill: " v " " v " 7: " name[v] " killed " name[v] " by MOD_ROCKET_SPLASH")
  } else {
    do k = someClient(); while (k == v)
    # The better player of the two wins more often.
    if (rnd(skill[k] + skill[v]) >= skill[k]) { t = k; k = v; v = t }
    t = rnd(7)
    emit("Kill: " k " " v " " means[t] ": " name[k] " killed " name[v] " by " modName[t])
    frags[k]++
  }
}

function other(  c, pick) {
  c = someClient()
  pick = rnd(8)
  if (pick < 3) emit("Item: " c " " items[rnd(6)])
  else if (pick < 6) emit("say: " name[c] ": " chat[rnd(8)])
  else if (pick == 6) emit("ClientUserinfoChanged: " c " n\\" name[c] "\\t\\0\\model\\" models[rnd(4)] "\\hmodel\\" models[rnd(4)])
  else emit("Item: " c " item_armor_shard")
}

function playMatch(n,  i, c, events) {
  clock = 0
  print stamp() " ------------------------------------------------------------"
  print stamp() " InitGame: \\sv_hostname\\^3Charlie ^7Arena\\g_gametype\\0\\fraglimit\\20\\mapname\\" maps[n % 4]
  inGame = 0
  for (i = 0; i < count; i++) {
    if (rnd(4) == 0 && i >= 2) continue
    slot[inGame++] = i
    frags[i] = 0
    emit("ClientConnect: " i)
    emit("ClientUserinfoChanged: " i " n\\" name[i] "\\t\\0\\model\\" models[rnd(4)] "\\hmodel\\" models[rnd(4)])
    emit("ClientBegin: " i)
  }
  for (events = 60 + rnd(40); events > 0; events--) {
    if (rnd(5) < 2) kill()
    else other()
  }
  emit("Exit: Fraglimit hit.")
  for (i = 0; i < inGame; i++) {
    c = slot[i]
    print stamp() " score: " frags[c] "  ping: " rnd(120) "  client: " c " " name[c]
  }
  emit("ShutdownGame:")
}

BEGIN {
  state = (seed + 0) % 2147483646 + 1
  for (i = 0; i < 8; i++) rnd(2)

  # Names as the game writes them, colour codes and all; clients 6 and 7
  # are two bots of one name.
  split("^1Ann ^7Lee|Bob|^4Zo\303\253|^3Big ^5Bad ^1Wolf|<Dr \"Q\">|Tom & Jerry|Sarge|Sarge|^2Visor|Major|\305\201ukasz|^6Hunter", nm, "|")
  count = 12
  for (i = 0; i < count; i++) { name[i] = nm[i + 1]; skill[i] = 1 + rnd(10) }

  split("MOD_RAILGUN MOD_ROCKET MOD_ROCKET_SPLASH MOD_SHOTGUN MOD_MACHINEGUN MOD_LIGHTNING MOD_PLASMA", m, " ")
  split("10 6 7 1 3 11 8", d, " ")
  for (i = 0; i < 7; i++) { modName[i] = m[i + 1]; means[i] = d[i + 1] }
  split("weapon_railgun weapon_rocketlauncher item_health_large item_armor_combat weapon_shotgun ammo_rockets", it, " ")
  for (i = 0; i < 6; i++) items[i] = it[i + 1]
  split("sarge visor major hunter", mo, " ")
  for (i = 0; i < 4; i++) models[i] = mo[i + 1]
  split("q3dm17 q3dm6 q3tourney2 q3dm13", mp, " ")
  for (i = 0; i < 4; i++) maps[i] = mp[i + 1]
  split("gg|Bob killed Tom by luck|lag!!|  1:02 Kill: 2 4 10: Bob killed Sarge by MOD_RAILGUN|rail or nothing|brb|nice shot|who killed Ann Lee by MOD_RAILGUN?", ch, "|")
  for (i = 0; i < 8; i++) chat[i] = ch[i + 1]

  for (g = 0; g < matches; g++) playMatch(g)
}
