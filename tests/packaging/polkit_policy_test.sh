#!/usr/bin/env bash
# The polkit action of the tunnel helper: valid against polkit's own DTD, naming exactly the
# installed helper, with its message, no password for the active local session (the program
# renews the tunnel by itself) and an administrator's for every other.
#   polkit_policy_test.sh POLICY HELPER_PATH
set -euo pipefail
policy=$1
helper=$2
source "$(cd "$(dirname "$0")/../support" && pwd)/test_session.sh"
dtd=/usr/share/polkit-1/policyconfig-1.dtd
[ -f "$dtd" ] || { echo "polkit's DTD is missing (package polkitd)" >&2; exit 77; }
xmllint --noout --dtdvalid "$dtd" "$policy" || fail "the policy is not valid against $dtd"
value() { xmllint --xpath "string($1)" "$policy"; }
[ "$(xmllint --xpath 'count(//action)' "$policy")" = 1 ] || fail "not exactly one action"
[ "$(value '//action/@id')" = org.quillmere.tunnel ] || fail "action id: $(value '//action/@id')"
[ "$(value '//action/annotate[@key="org.freedesktop.policykit.exec.path"]')" = "$helper" ] ||
    fail "the action does not name $helper"
[ "$(value '//action/message')" = "Quillmere wants to turn its VPN tunnel on or off" ] ||
    fail "message: $(value '//action/message')"
[ "$(value '//defaults/allow_active')" = yes ] || fail "allow_active is not yes"
for other in allow_any allow_inactive; do
    [ "$(value "//defaults/$other")" = auth_admin ] || fail "$other is not auth_admin"
done
echo ok
