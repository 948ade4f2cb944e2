#!/bin/sh
# check_templates.sh <policy_table.exe> <ksidle.admx> <ksidle.adml>
# Passes when both templates are well-formed XML and offer exactly the settings that the program
# prints from the module's table: one policy per value, under the policy key, with the value's
# name, its range as the number's bounds and in the explanation, and its default as the
# presented default and in the explanation (an opt-in setting, which has none, says instead that
# it is not held unless configured); and one policy per program list, whose list element
# writes one REG_SZ per entry, named 1, 2, 3..., into the policy key's subkey of the list's name,
# replacing what was there.
set -eu
table=$1
admx=$2
adml=$3
xmllint --noout "$admx" "$adml"

key='Software\Policies\Ambrel\IDLE_Monitor'
x() { # x <file> <expression>: the expression's string value
    xmllint --xpath "string($2)" "$1"
}
el() { # el <name>: an element of that local name, whatever its namespace
    echo "*[local-name()='$1']"
}

expected=$(mktemp)
found=$(mktemp)
trap 'rm -f "$expected" "$found"' EXIT
wine "$table" | tr -d '\r' | sort >"$expected"
[ -s "$expected" ] || { echo "the table program printed nothing" >&2; exit 1; }

status=0
fail() {
    echo "$*" >&2
    status=1
}
count=$(x "$admx" "count(//$(el policy))")
decimals=$(x "$admx" "count(//$(el policy)/$(el elements)/$(el decimal))")
lists=$(x "$admx" "count(//$(el policy)/$(el elements)/$(el list))")
elements=$(x "$admx" "count(//$(el policy)/$(el elements)/*)")
[ "$count" = $((decimals + lists)) ] && [ "$elements" = "$count" ] ||
    fail "$count policies, $decimals numbers and $lists lists: one number or one list each"
categories=$(x "$admx" "count(//$(el categories)/$(el category))")
[ "$categories" = 1 ] || fail "$categories categories, not one"
category=$(x "$admx" "//$(el categories)/$(el category)/@name")

i=1
while [ "$i" -le "$count" ]; do
    policy="(//$(el policy))[$i]"
    name=$(x "$admx" "$policy/@name")
    number="$policy/$(el elements)/$(el decimal)"
    [ "$(x "$admx" "$policy/@key")" = "$key" ] || fail "$name: not under $key"
    [ "$(x "$admx" "$policy/@class")" = Machine ] || fail "$name: not a machine policy"
    [ "$(x "$admx" "$policy/$(el parentCategory)/@ref")" = "$category" ] ||
        fail "$name: not in the category $category"
    [ -n "$(x "$adml" "//$(el string)[@id='$name']")" ] || fail "$name: no display name"
    explain=$(x "$adml" "//$(el string)[@id='${name}_Help']")
    list="$policy/$(el elements)/$(el list)"
    if [ "$(x "$admx" "count($list)")" = 1 ]; then
        [ "$(x "$admx" "$list/@id")" = "$name" ] || fail "$name: its list has another id"
        [ "$(x "$admx" "$list/@key")" = "$key\\$name" ] || fail "$name: the list is not in $key\\$name"
        # Values named 1, 2, 3... holding the entries, as REG_SZ, in place of the old ones.
        for attribute in valuePrefix explicitValue expandable additive; do
            [ -z "$(x "$admx" "$list/@$attribute")" ] || fail "$name: the list sets $attribute"
        done
        [ -n "$(x "$adml" "//$(el presentation)[@id='$name']/$(el listBox)[@refId='$name']")" ] ||
            fail "$name: no list box"
        case $explain in
        *"subkey $name "*) ;;
        *) fail "$name: the explanation does not name the subkey $name" ;;
        esac
        echo "list $name" >>"$found"
        i=$((i + 1))
        continue
    fi
    [ "$(x "$admx" "$number/@valueName")" = "$name" ] || fail "$name: stores another value name"
    [ "$(x "$admx" "$number/@required")" = true ] || fail "$name: a number is not required"
    lowest=$(x "$admx" "$number/@minValue")
    highest=$(x "$admx" "$number/@maxValue")
    box="//$(el presentation)[@id='$name']/$(el decimalTextBox)[@refId='$name']"
    default=$(x "$adml" "$box/@defaultValue")
    case $explain in
    *"Range: $lowest to $highest. Not held unless configured."*) default=opt-in ;;
    *"Range: $lowest to $highest. Default: $default."*) ;;
    *) fail "$name: the explanation does not say \"Range: $lowest to $highest. Default: $default.\"" ;;
    esac
    echo "$name $lowest $highest $default" >>"$found"
    i=$((i + 1))
done

sort -o "$found" "$found"
if ! diff -u "$expected" "$found" >&2; then
    fail "the templates (+) differ from the settings table (-)"
fi
[ "$status" -eq 0 ] && echo "$count policies, each as the settings table has it"
exit "$status"
