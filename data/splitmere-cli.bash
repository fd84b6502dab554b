# bash completion for splitmere-cli: its commands, each command's options, --unit's values and
# folders for the SOURCE and DEST arguments.
_splitmere_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            survey | plan | copy)
                command=${COMP_WORDS[i]}
                break
                ;;
        esac
    done
    COMPREPLY=()
    if [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W 'survey plan copy --help --version' -- "$cur")
        return
    fi
    case $prev in
        --unit)
            mapfile -t COMPREPLY < <(compgen -W 'MB GB TB' -- "$cur")
            return
            ;;
        --size)
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        local options='--help'
        case $command in
            survey) options+=' --listing' ;;
            plan) options+=' --size --unit --tsv' ;;
            copy) options+=' --size --unit' ;;
        esac
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
}
complete -F _splitmere_cli splitmere-cli
