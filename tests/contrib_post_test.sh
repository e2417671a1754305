#!/usr/bin/env bash
# contrib/fragladder-post: posts the body once a day with curl, the address
# read from its file and never on a command line, keeps the stamp only after
# a post that worked, and refuses what it cannot trust.
#
# Usage: contrib_post_test.sh CONTRIB_DIR
set -uo pipefail

post=$(cd "$1" && pwd)/fragladder-post
. "$(dirname "$0")/testlib.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/fragladder-post.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# A curl that records its arguments and its configuration, and fails when
# curl.fails exists.
mkdir bin
cat >bin/curl <<'CURL'
#!/bin/sh
here=$(dirname "$0")/..
printf '%s\n' "$*" >>"$here/curl.args"
cat >>"$here/curl.config"
[ ! -e "$here/curl.fails" ]
CURL
chmod 755 bin/curl
export PATH=$work/bin:$PATH

echo '{"content":"x"}' >post.json
echo 'https://chat.example/api/webhooks/1/secret' >url
today=$(date +%F)

"$post" post.json url 2>err || fail "the first post failed: $(cat err)"
[ "$(cat post.json.posted 2>/dev/null)" = "$today" ] || fail "no stamp of $today"
grep -q '^url = "https://chat.example/api/webhooks/1/secret"$' curl.config ||
  fail "curl was not given the address in its configuration"
grep -q 'secret' curl.args && fail "the address was on curl's command line"
grep -q -- '--data-binary @post.json' curl.args || fail "curl did not post the body"

"$post" post.json url 2>err || fail "the second run of the day failed"
[ "$(wc -l <curl.args)" -eq 1 ] || fail "the day was posted twice"
grep -q 'already posted' err || fail "the second run said nothing"

# A stamp of an earlier day posts again; a failed post keeps that stamp.
echo 2001-01-01 >post.json.posted
touch curl.fails
"$post" post.json url 2>err && fail "a failed post reported success"
[ "$(cat post.json.posted)" = 2001-01-01 ] || fail "a failed post moved the stamp"
rm curl.fails
"$post" -s other.stamp post.json url 2>err || fail "a post with -s failed"
[ "$(cat other.stamp)" = "$today" ] || fail "-s did not name the stamp"
ls -A | grep -q '^\.fragladder-post\.' && fail "a temporary stamp was left"

# Addresses that are no https:// address, or that could break out of the
# quoted setting, are refused before curl runs.
for bad in 'http://chat.example/x' 'https://a" -o /etc/x' 'https://a\b' ''; do
  printf '%s\n' "$bad" >bad-url
  rm -f post.json.posted
  before=$(wc -l <curl.args)
  "$post" post.json bad-url 2>/dev/null && fail "the address '$bad' was taken"
  [ "$(wc -l <curl.args)" -eq "$before" ] || fail "curl ran for '$bad'"
done
rm -f post.json.posted
: >empty.json
"$post" empty.json url 2>/dev/null && fail "an empty body was posted"

# As root, a body in another user's folder is read as that user: a link
# planted there to root's own file posts nothing of it.
if [ "$(id -u)" -ne 0 ]; then
  missingTools+=("needs root, for the case of another user's folder")
elif ! id nobody >/dev/null 2>&1; then
  missingTools+=("needs the user nobody, for the case of another user's folder")
elif haveTool setpriv util-linux; then
  chmod 755 "$work" bin
  mkdir user && chown nobody user
  mkdir secret && chmod 700 secret && echo 'root only' >secret/file
  ln -s "$work/secret/file" user/post.json
  : >curl.args
  chmod 666 curl.args curl.config
  "$post" user/post.json url 2>/dev/null && fail "root's file was posted"
  grep -q . curl.args && fail "curl ran on root's file"
fi

finish "post ok"
