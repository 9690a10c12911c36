# bash completion for brisko-cli and brisko-board.
# The commands, options, variables and self-tests are read from the program's own --help, which
# the program makes from its tables and the board catalogue, so a new command, option or
# variable completes without a change here. The ports are those `brisko-cli ports` lists.
# A command's words come from its form in the help ("run PORT PLAN [--option V]"): PORT offers
# the ports, TEST the self-tests, NAME[index]=VALUE the writable variables, any other word files.

# The program the line runs: the path typed, else the one on PATH.
_brisko_program()
{
    local typed=$1 fallback=$2
    if [[ $typed == */* && -x $typed ]]; then
        printf '%s\n' "$typed"
    else
        command -v "$fallback" 2>/dev/null
    fi
}

# The option names of a help text, and in _brisko_valued those that take a value (NAME VALUE).
_brisko_options()
{
    local help=$1 line re='^  (-[a-zA-Z], )?(--[a-z][a-z0-9-]*)( ([A-Z][A-Z]*))?( |$)'
    _brisko_opts=()
    declare -gA _brisko_valued=()
    while IFS= read -r line; do
        if [[ $line =~ $re ]]; then
            _brisko_opts+=("${BASH_REMATCH[2]}")
            [[ -n ${BASH_REMATCH[4]} ]] && _brisko_valued[${BASH_REMATCH[2]}]=${BASH_REMATCH[4]}
        fi
    done <<<"$help"
}

# The lines of the paragraph of a help text that starts with $2, joined by blanks.
_brisko_paragraph()
{
    local help=$1 head=$2 line text="" in=0
    while IFS= read -r line; do
        if ((in)); then
            [[ -z $line ]] && break
            text+=" ${line#"${line%%[! ]*}"}"
        elif [[ $line == "$head"* ]]; then
            in=1
            text=${line#"$head"}
        fi
    done <<<"$help"
    printf '%s\n' "$text"
}

# Replies for the current word: the words of $1 that start with it. Words are split, never
# globbed: NAME[index]= is a pattern to the shell.
_brisko_reply()
{
    local word list=()
    read -d '' -ra list <<<"$1"
    COMPREPLY=()
    for word in "${list[@]}"; do
        [[ $word == "$cur"* ]] && COMPREPLY+=("$word")
    done
}

_brisko_files()
{
    mapfile -t COMPREPLY < <(compgen "$1" -- "$cur")
    compopt -o filenames 2>/dev/null
}

# Values of an option, by the name its help gives the value.
_brisko_value()
{
    local option=$1 kind=$2 help=$3
    case $kind in
        DIR) _brisko_files -d ;;
        PATH|FILE|PLAN) _brisko_files -f ;;
        F)
            # The formats are the entries of the section that names the option.
            local line names="" in=0
            while IFS= read -r line; do
                if ((in)); then
                    [[ $line =~ ^\ \ ([a-z][a-z0-9]*)\ \  ]] && names+=" ${BASH_REMATCH[1]}"
                    [[ -z $line ]] && break
                elif [[ $line == *"($option):" ]]; then
                    in=1
                fi
            done <<<"$help"
            _brisko_reply "$names"
            ;;
        *) COMPREPLY=() ;;
    esac
}

# Sets the caller's cur, prev, joined, program and help for the line being completed, and
# completes an option's value; fails when the program cannot be asked or the value is done.
_brisko_start()
{
    cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} joined=0
    # bash splits NAME=VALUE and --option=VALUE at the "=".
    if [[ $cur == "=" ]]; then
        cur="" joined=1
    elif [[ $prev == "=" && COMP_CWORD -ge 2 ]]; then
        prev=${COMP_WORDS[COMP_CWORD-2]} joined=1
    fi
    program=$(_brisko_program "${COMP_WORDS[0]}" "$1") || return 1
    help=$("$program" --help 2>/dev/null) || return 1
    _brisko_options "$help"
    if [[ -n ${_brisko_valued[$prev]-} ]]; then
        _brisko_value "$prev" "${_brisko_valued[$prev]}" "$help"
        return 1
    fi
    return 0
}

_brisko_cli()
{
    local cur prev joined program help
    _brisko_start brisko-cli || return 0
    # The value of an assignment: nothing to offer.
    ((joined)) && { COMPREPLY=(); return 0; }

    # The words before the current one without the options: the command, then its arguments.
    local i word portdir="" words=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == "=" ]]; then
            ((i++))
        elif [[ -n ${_brisko_valued[$word]-} ]]; then
            [[ ${COMP_WORDS[i+1]-} == "=" ]] && ((i++))
            ((i++))
            [[ $word == --port-dir ]] && portdir=${COMP_WORDS[i]-}
        elif [[ $word != -* ]]; then
            words+=("$word")
        fi
    done

    # The commands and their forms: "read PORT [--cycles N] ...".
    local line command="" form="" commands="" in=0
    while IFS= read -r line; do
        if ((in)); then
            [[ -z $line ]] && break
            if [[ $line =~ ^\ \ ([a-z][a-z0-9-]*)(\ (.*))?$ ]]; then
                commands+=" ${BASH_REMATCH[1]}"
                [[ ${BASH_REMATCH[1]} == "${words[0]-}" ]] && form=${BASH_REMATCH[3]}
            fi
        elif [[ $line == "Commands:" ]]; then
            in=1
        fi
    done <<<"$help"

    if ((${#words[@]} == 0)); then
        if [[ $cur == -* ]]; then
            _brisko_reply "$(_brisko_global_options "$help")"
        else
            _brisko_reply "$commands"
        fi
        return 0
    fi

    # The command's placeholders (PORT, TEST, ...) and its own options, from its form.
    local placeholders=() own="" token skip=0 tokens=()
    read -ra tokens <<<"$form"
    for token in "${tokens[@]}"; do
        if ((skip)); then
            skip=0
        elif [[ $token == \[--* ]]; then
            token=${token#[}
            own+=" ${token%]}"
            [[ $token != *] ]] && skip=1
        elif [[ $token == --* ]]; then
            own+=" $token"
            [[ -n ${_brisko_valued[$token]-} ]] && skip=1
        elif [[ $token != *] ]]; then
            placeholders+=("$token")
        fi
    done
    if [[ $cur == -* ]]; then
        _brisko_reply "$own $(_brisko_global_options "$help")"
        return 0
    fi

    # Which placeholder the current word fills; the last one repeats when the form ends in "...".
    local at=$((${#words[@]} - 1)) placeholder="" count=${#placeholders[@]}
    if ((count > 1)) && [[ ${placeholders[-1]} == "..." ]] && ((at >= count - 1)); then
        placeholder=${placeholders[-2]}
    elif ((at < count)); then
        placeholder=${placeholders[at]}
    fi
    case $placeholder in
        PORT) _brisko_ports "$program" "$portdir" ;;
        TEST) _brisko_tests "$help" ;;
        *=*) _brisko_assignments "$help" ;;
        # Past the form's words: the number after a test kind ("comm N").
        "") _brisko_test_number "$help" "${words[-1]}" ;;
        *) _brisko_files -f ;;
    esac
    return 0
}

# The options of every command: those no command's form names.
_brisko_global_options()
{
    local help=$1 option globals="" forms
    forms=$(_brisko_paragraph "$help" "Commands:")
    for option in "${_brisko_opts[@]}"; do
        [[ $forms == *"[$option"[]\ ]* ]] || globals+=" $option"
    done
    printf '%s\n' "$globals"
}

_brisko_ports()
{
    local program=$1 portdir=$2 ports
    if [[ -n $portdir ]]; then
        ports=$("$program" --port-dir "$portdir" ports 2>/dev/null | cut -f1)
    else
        ports=$("$program" ports 2>/dev/null | cut -f1)
    fi
    # A port may be given by its number alone.
    if [[ $cur == [0-9]* ]]; then
        ports=${ports//COM/}
    fi
    _brisko_reply "$ports"
}

# The self-tests by name, and the kinds taken by number ("comm N").
_brisko_tests()
{
    local text re='([a-z][a-z0-9]*) = ([a-z]+) [0-9]+' names="" kinds=""
    text=$(_brisko_paragraph "$1" "Self-tests (TEST):")
    while [[ $text =~ $re ]]; do
        names+=" ${BASH_REMATCH[1]}"
        [[ " $kinds " == *" ${BASH_REMATCH[2]} "* ]] || kinds+=" ${BASH_REMATCH[2]}"
        text=${text#*"${BASH_REMATCH[0]}"}
    done
    _brisko_reply "$names $kinds"
}

# After "comm" or "twi": the numbers that kind takes.
_brisko_test_number()
{
    local kind=$2 text re n max=0
    text=$(_brisko_paragraph "$1" "Self-tests (TEST):")
    re="= $kind ([0-9]+)"
    while [[ $text =~ $re ]]; do
        n=${BASH_REMATCH[1]}
        ((n > max)) && max=$n
        text=${text#*"${BASH_REMATCH[0]}"}
    done
    COMPREPLY=()
    ((max > 0)) && _brisko_reply "$(seq 1 "$max")"
}

# NAME[ for writable variables with channels, NAME[index]= once the bracket is typed, NAME= for
# those without channels.
_brisko_assignments()
{
    local text re='([A-Z][A-Z0-9_]+)(\[0-([0-9]+)\])?( \(writable\))?' words="" name i
    text=$(_brisko_paragraph "$1" "Variables:")
    text=${text%%. *}
    while [[ $text =~ $re ]]; do
        name=${BASH_REMATCH[1]}
        if [[ -n ${BASH_REMATCH[4]} ]]; then
            if [[ -z ${BASH_REMATCH[2]} ]]; then
                words+=" $name="
            elif [[ $cur == "$name["* ]]; then
                for ((i = 0; i <= BASH_REMATCH[3]; i++)); do words+=" $name[$i]="; done
            else
                words+=" $name["
            fi
        fi
        text=${text#*"${BASH_REMATCH[0]}"}
    done
    _brisko_reply "$words"
    compopt -o nospace 2>/dev/null
}

_brisko_board()
{
    local cur prev joined program help
    _brisko_start brisko-board || return 0
    _brisko_reply "${_brisko_opts[*]}"
    return 0
}

complete -F _brisko_cli brisko-cli
complete -F _brisko_board brisko-board
