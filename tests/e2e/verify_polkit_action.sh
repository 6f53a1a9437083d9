#!/usr/bin/env bash
# The polkit action of the protection helper: valid against polkit's own DTD, asking for an
# administrator every time (auth_admin and never auth_admin_keep, whose kept authorisation would
# belong to the child's session), for the helper the package installs.
# Usage: verify_polkit_action.sh <policy file> <the helper's installed path>
set -euo pipefail
policy="$1"
helper="$2"
dtd=/usr/share/polkit-1/policyconfig-1.dtd
if [ ! -f "$dtd" ]; then
    echo "polkit's DTD is missing: install polkitd (scripts/common.sh lists it)" >&2
    exit 1
fi
xmllint --noout --dtdvalid "$dtd" "$policy"
for default in allow_any allow_inactive allow_active; do
    said="$(xmllint --xpath "string(//action[@id='jp.ormelin.protect']/defaults/$default)" "$policy")"
    if [ "$said" != "auth_admin" ]; then
        echo "$default is \"$said\", not auth_admin" >&2
        exit 1
    fi
done
path="$(xmllint --xpath "string(//annotate[@key='org.freedesktop.policykit.exec.path'])" "$policy")"
if [ "$path" != "$helper" ]; then
    echo "the action runs \"$path\", not the helper $helper" >&2
    exit 1
fi
echo "The polkit action is valid and asks for an administrator every time for $helper."
