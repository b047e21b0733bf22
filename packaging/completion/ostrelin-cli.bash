# bash completion for ostrelin-cli: the verbs, each verb's options, and firmware files
# by their endings. The verbs and the options are read from the program's own --help
# while completing, so that they are never a second list to keep in step with it.

# The verbs, from "ostrelin-cli --help": the first word of each line under "Verbs:".
_ostrelin_cli_verbs()
{
    "$1" --help 2>/dev/null | awk '/^Verbs:/ { on = 1; next }
        on && /^  [a-z]/ { print $1; next }
        on { exit }'
}

# The options of a verb, from "ostrelin-cli VERB --help": a line "--name=VALUE" for each,
# VALUE the placeholder of its argument ("FILE", "N") or empty for none; and a last line
# "@OPERAND" naming what the usage line takes after the options (FILE.hex, RANGE).
_ostrelin_cli_options()
{
    "$1" "$2" --help 2>/dev/null | sed -n \
        -e '1s/^Usage: .* \[options\] \([^ ]*\).*/@\1/p' \
        -e 's/^  \(-[[:alnum:]], \)\{0,1\}\(--[[:alnum:]-]*\)\( <\([^>]*\)>\)\{0,1\}.*/\2=\4/p'
}

_ostrelin_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    local program=${words[0]}
    [[ $program == */* ]] || program=$(type -P "$program") || return
    [[ -x $program ]] || return

    local verbs
    verbs=$(_ostrelin_cli_verbs "$program")
    if ((cword == 1)) && [[ $cur != -* ]]; then
        COMPREPLY=($(compgen -W "$verbs" -- "$cur"))
        # The old spelling: a file with no verb is flashed.
        _filedir '@(hex|elf|srec|s19|s28|s37|mot|bin)'
        return
    fi

    # Only the first argument is a verb; without one the command line is flash's.
    local verb=flash
    local word
    for word in $verbs; do
        [[ ${words[1]} == "$word" ]] && verb=$word
    done

    local lines line operand="" options=() value=""
    lines=$(_ostrelin_cli_options "$program" "$verb")
    while IFS= read -r line; do
        case $line in
        @*) operand=${line#@} ;;
        --*)
            options+=("${line%%=*}")
            [[ ${line%%=*} == "$prev" ]] && value=${line#*=}
            ;;
        esac
    done <<<"$lines"

    # The argument of the option before the cursor: a file where it takes one, else
    # nothing to offer (an address, a number).
    if [[ -n $value ]]; then
        case $value in
        FILE | *FILE*) _filedir ;;
        esac
        return
    fi
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${options[*]}" -- "$cur"))
        return
    fi
    case $operand in
    FILE*) _filedir '@(hex|elf|srec|s19|s28|s37|mot|bin)' ;;
    esac
}
complete -F _ostrelin_cli ostrelin-cli
