# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for splitmere-cli: its commands, each command's options, the values of --unit,
# --medium and --cluster, files for --exclude-from, disc images for --image, the optical drives
# for --drive, and folders for the SOURCE and DEST arguments.
_splitmere_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            survey | plan | copy | verify | burn | drives)
                command=${COMP_WORDS[i]}
                break
                ;;
        esac
    done
    COMPREPLY=()
    if [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W 'survey plan copy verify burn drives --help --version' -- "$cur")
        return
    fi
    case $prev in
        --unit)
            mapfile -t COMPREPLY < <(compgen -W 'MB GB TB' -- "$cur")
            return
            ;;
        --medium)
            # "destination" measures DEST, which only copy has.
            local media='plain cd-r-80 dvd dvd-dl bd-25 bd-50 fat32 exfat ntfs ext4'
            [[ $command == copy ]] && media+=' destination'
            mapfile -t COMPREPLY < <(compgen -W "$media" -- "$cur")
            return
            ;;
        --cluster)
            mapfile -t COMPREPLY < <(compgen -W '512 1024 2048 4096 8192 16384 32768 65536 131072
                262144 524288 1048576 2097152 4194304 8388608 16777216 33554432' -- "$cur")
            return
            ;;
        --size | --sizes | --volume | --exclude | --label)
            return
            ;;
        --exclude-from)
            # A file of patterns: files only, never a folder.
            local name
            while IFS= read -r name; do
                [[ -d $name ]] || COMPREPLY+=("$name")
            done < <(compgen -f -- "$cur")
            compopt -o filenames 2>/dev/null
            return
            ;;
        --image)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -X '!*.iso' -- "$cur")
            return
            ;;
        --drive)
            mapfile -t COMPREPLY < <(compgen -W "$(compgen -G '/dev/sr*')" -- "$cur")
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        local options='--help'
        case $command in
            survey) options+=' --listing --one-file-system --exclude --exclude-from' ;;
            plan)
                options+=' --size --unit --sizes --tsv --medium --cluster --split-large'
                options+=' --manifest --one-file-system --keep-order --balance --hard-links'
                options+=' --exclude --exclude-from --images'
                ;;
            copy)
                options+=' --size --unit --sizes --medium --cluster --split-large --force'
                options+=' --manifest --one-file-system --keep-order --balance --hard-links'
                options+=' --replan --volume --exclude --exclude-from --images --label'
                ;;
            verify) options+=' --volume --drive --image' ;;
            burn)
                options+=' --drive --image --volume --size --unit --sizes --medium --cluster'
                options+=' --split-large --manifest --one-file-system --keep-order --balance'
                options+=' --hard-links --exclude --exclude-from'
                ;;
        esac
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
}
complete -F _splitmere_cli splitmere-cli
