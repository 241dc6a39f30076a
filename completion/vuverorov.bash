# bash completion for vuverorov                                    -*- shell-script -*-
# Installed as share/bash-completion/completions/vuverorov; in a shell of its own:
#   . completion/vuverorov.bash

# Every option of "vuverorov --help", one entry each: name|place|arguments.
#   place      all     before every other text
#              first   only as the first text (after those of place all)
#              lead    before the device, also after another one of them
#              create  right after --create-partition-table
#              device  after the device
#   arguments  one word per argument: number, partition, slot, slots, category, file,
#              image, dir, device, density, kind, path, name, and new for a new file
#              that is the device from there on; image... takes every text that
#              follows, file... and name... the texts up to the next option
# An option that may stand before and after the device has an entry for each place. A
# name with [letters] stands for the name followed by one of the letters. The zsh
# completion (completion/_vuverorov) has the same table; scripts/check-completion.sh
# checks both against --help.
_vuverorov_options=(
    '--json|all|'
    '--quiet|all|'
    '--list|first|'
    '-h|first|'
    '--help|first|'
    '--version|first|'
    '--dir|first|image...'
    '--extract|first|image dir'
    '--dry-run|lead|'
    '--undo-file|lead|file'
    '-V|lead|'
    '--undo|lead|file device'
    '--port|lead|number'
    '--serve|lead|device'
    '--create-partition-table|lead|device'
    '--force|create|'
    '--create-atr|lead|new density number'
    '-l|device|'
    '-L|device|'
    '-i|device|slot'
    '-p|device|partition'
    '-b|device|'
    '-B|device|'
    '-w|device|'
    '-s|device|number'
    '-f|device|'
    '-e|device|slots'
    '-I|device|'
    '-Ib|device|'
    '-IB|device|'
    '-Ic|device|category'
    '-IC|device|'
    '-Ii|device|'
    '-II|device|'
    '-IL|device|'
    '-Is[cCnNs]|device|'
    '-ma|device|number'
    '-mv|device|number'
    '-m|device|number file file'
    '-mc|device|number file file'
    '-W|device|'
    '-d|device|'
    '-x|device|dir'
    '--cd|device|path'
    '--add|device|file...'
    '--replace|device|'
    '--text|device|'
    '--delete|device|name...'
    '--mkdir|device|name'
    '--rename|device|name name'
    '--lock|device|name...'
    '--unlock|device|name...'
    '--format|device|kind'
    '--check|device|'
    '-V|device|'
)

# Sets _vuverorov_list to "name|arguments" for each option of the places $@, a name with
# [letters] once per letter.
_vuverorov_each() {
    local entry name place letters i
    _vuverorov_list=()
    for entry in "${_vuverorov_options[@]}"; do
        name=${entry%%|*}
        place=${entry#*|}
        place=${place%%|*}
        [[ " $* " == *" $place "* ]] || continue
        if [[ $name == *\[*\] ]]; then
            letters=${name#*\[}
            letters=${letters%\]}
            for ((i = 0; i < ${#letters}; i++)); do
                _vuverorov_list+=("${name%%\[*}${letters:i:1}|${entry##*|}")
            done
        else
            _vuverorov_list+=("$name|${entry##*|}")
        fi
    done
}

# The names of the options of the places $@.
_vuverorov_names() {
    local _vuverorov_list
    _vuverorov_each "$@"
    printf '%s\n' "${_vuverorov_list[@]%%|*}"
}

# Sets _vuverorov_args to the arguments of option $1 when it is one of the places $2...
_vuverorov_find() {
    local word=$1 option _vuverorov_list
    shift
    _vuverorov_each "$@"
    for option in "${_vuverorov_list[@]}"; do
        if [[ ${option%%|*} == "$word" ]]; then
            _vuverorov_args=${option#*|}
            return 0
        fi
    done
    return 1
}

# The partitions with sectors and the image slots of device $2, one "kind number" line
# each, from the partition table that program $1 lists in a dry run (-l), which opens the
# device read-only: nothing can be written on the way.
_vuverorov_numbers() {
    local program=$1 device=$2
    [[ -b $device || -f $device ]] || return 0
    local limit=()
    type -P timeout >/dev/null && limit=(timeout 3)
    "${limit[@]}" "$program" --dry-run "$device" -l </dev/null 2>/dev/null | awk '
        /^part active/ { layout = "chs"; next }
        /^part flags/ { layout = "lba"; next }
        layout != "" && /^ *[0-9]+ / {
            sectors = layout == "chs" ? $7 : $NF
            if (sectors + 0 > 0) print "partition", $1
            next
        }
        { layout = "" }
        /total slots: [0-9]+/ {
            for (slot = 1; slot <= $NF; slot++) print "slot", slot
        }
    '
}

# Completes the argument of kind $1 for the disk $2 (empty when not known).
_vuverorov_argument() {
    local kind=$1 device=$2 cur=${COMP_WORDS[COMP_CWORD]}
    local program=${COMP_WORDS[0]/#\~/$HOME} numbers
    case $kind in
    partition | slot | slots)
        program=$(type -P -- "$program") || return 0
        [[ $kind == slots ]] && kind=slot
        numbers=$(_vuverorov_numbers "$program" "$device" |
            awk -v kind="$kind" '$1 == kind { print $2 }')
        if [[ $cur == *-* && ${COMP_WORDS[COMP_CWORD - 1]} == -e ]]; then
            # The end of a range of slots.
            local first=${cur%%-*} number
            COMPREPLY=()
            for number in $numbers; do
                ((number >= first)) 2>/dev/null && COMPREPLY+=("$first-$number")
            done
            COMPREPLY=($(compgen -W "${COMPREPLY[*]}" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$numbers" -- "$cur"))
        fi
        ;;
    category) COMPREPLY=($(compgen -W "$(seq 1 20)" -- "$cur")) ;;
    density) COMPREPLY=($(compgen -W "SD ED DD QD" -- "$cur")) ;;
    kind) COMPREPLY=($(compgen -W "dos2 dos25 mydos sparta" -- "$cur")) ;;
    file | new) _vuverorov_files "$cur" ;;
    image) _vuverorov_files "$cur" atr xfd dcm ;;
    dir)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur"))
        ;;
    device) _vuverorov_devices "$cur" ;;
    *) COMPREPLY=() ;;
    esac
}

# Files and directories starting with $1; with extensions $2..., only files with one of
# them (in either case).
_vuverorov_files() {
    local cur=$1 file lower extension
    shift
    compopt -o filenames 2>/dev/null
    COMPREPLY=()
    local IFS=$'\n'
    for file in $(compgen -f -- "$cur"); do
        if [[ $# -gt 0 && ! -d $file ]]; then
            lower=${file,,}
            for extension in "$@"; do
                [[ $lower == *."$extension" ]] && break
            done
            [[ $lower == *."$extension" ]] || continue
        fi
        COMPREPLY+=("$file")
    done
}

# The device: the whole disks the kernel knows that have sectors, block devices under
# /dev, and disk-image files.
_vuverorov_devices() {
    local cur=$1 block size
    _vuverorov_files "$cur" img ima raw bin dsk hdf vhd
    if [[ $cur == /dev/* ]]; then
        local IFS=$'\n' file
        COMPREPLY=()
        for file in $(compgen -f -- "$cur"); do
            [[ -b $file || -d $file ]] && COMPREPLY+=("$file")
        done
        return
    fi
    for block in /sys/block/*; do
        [[ -r $block/size ]] || continue
        read -r size <"$block/size" 2>/dev/null || continue
        [[ $size -gt 0 && /dev/${block##*/} == "$cur"* ]] && COMPREPLY+=("/dev/${block##*/}")
    done
}

_vuverorov() {
    local cur=${COMP_WORDS[COMP_CWORD]} word state=first device= index
    local pending=() _vuverorov_args
    # Where the words before the cursor leave the command line.
    for ((index = 1; index < COMP_CWORD; index++)); do
        word=${COMP_WORDS[index]}
        if [[ ${#pending[@]} -gt 0 ]]; then
            if [[ ${pending[0]} == device ]] && _vuverorov_find "$word" create; then
                continue
            fi
            case ${pending[0]} in
            image...) continue ;;
            *...)
                # An option ends the list, and is read as one.
                [[ $word == -* ]] || continue
                pending=()
                ;;
            device | new)
                device=$word
                state=device
                pending=("${pending[@]:1}")
                continue
                ;;
            *)
                pending=("${pending[@]:1}")
                continue
                ;;
            esac
        fi
        case $state in
        first | lead)
            if _vuverorov_find "$word" all; then
                read -ra pending <<<"$_vuverorov_args"
            elif _vuverorov_find "$word" first lead; then
                read -ra pending <<<"$_vuverorov_args"
                state=lead
                [[ ${#pending[@]} -eq 0 ]] && _vuverorov_find "$word" first && state=done
            elif [[ $word == @* ]]; then
                # A parameter file names the device, or more.
                state=device
            else
                device=$word
                state=device
            fi
            ;;
        device)
            _vuverorov_find "$word" device && read -ra pending <<<"$_vuverorov_args"
            ;;
        esac
    done
    # Tilde and quotes taken off the device, as the shell will when it runs the line.
    device=${device/#\~/$HOME}
    device=${device//\\/}
    device=${device//\"/}
    device=${device//\'/}

    COMPREPLY=()
    if [[ ${pending[0]} == *... && ${pending[0]} != image... && $cur == -* ]]; then
        pending=()
    fi
    if [[ ${#pending[@]} -gt 0 ]]; then
        _vuverorov_argument "${pending[0]%...}" "$device"
        if [[ ${pending[0]} == device && ${COMP_WORDS[COMP_CWORD - 1]} == --create-partition-table &&
            $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$(_vuverorov_names create)" -- "$cur"))
        fi
        return
    fi
    case $state in
    first | lead)
        if [[ $cur == -* ]]; then
            local places=lead
            [[ $state == first ]] && places="all first lead"
            COMPREPLY=($(compgen -W "$(_vuverorov_names $places)" -- "$cur"))
        elif [[ $cur == @* ]]; then
            _vuverorov_files "${cur#@}"
            COMPREPLY=("${COMPREPLY[@]/#/@}")
        else
            _vuverorov_devices "$cur"
        fi
        ;;
    device)
        if [[ $cur == -* ]]; then
            local names
            names=$(_vuverorov_names device)
            # --force stands right after the kind of --format.
            [[ ${COMP_WORDS[COMP_CWORD - 2]} == --format ]] && names+=" --force"
            COMPREPLY=($(compgen -W "$names" -- "$cur"))
        elif [[ $cur == @* ]]; then
            _vuverorov_files "${cur#@}"
            COMPREPLY=("${COMPREPLY[@]/#/@}")
        else
            _vuverorov_files "$cur" atr xfd dcm
        fi
        ;;
    esac
}

complete -F _vuverorov vuverorov
