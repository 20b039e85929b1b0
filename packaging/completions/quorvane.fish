# fish completion for quorvane: options, the table tags of --share, the
# member numbers of --member, font files (.ttf .otf .ttc .otc, in any case)
# and folders. The options, and the kind of value each takes, are read from
# the program's own --help, so the completion offers exactly the options of
# the program installed. Installed as
# /usr/share/fish/vendor_completions.d/quorvane.fish (allquorvane.fish loads it).

function __quorvane_tags
    set -l token (commandline -ct)
    string match -q -- '*=*' $token; and return
    printf '%s=\n' BASE CFF CFF2 COLR CPAL DSIG GDEF GPOS GSUB HVAR JSTF MATH MVAR OS/2 STAT SVG VORG \
        avar cmap cvar cvt fpgm fvar gasp glyf gvar hdmx head hhea hmtx kern loca maxp meta name post \
        prep vhea vmtx
end

function __quorvane_members
    set -l words (commandline -opc)
    for word in $words[2..-1]
        if string match -qir -- '\.(ttc|otc)$' $word; and test -f $word
            set -l count (command $words[1] --list -- $word 2>/dev/null | string replace -rf '.*: (\d+) members?, .*' '$1' | tail -n 1)
            test -n "$count"; or return
            test $count -le 10000; or set count 10000
            seq 1 $count
            return
        end
    end
end

function __quorvane_fonts
    set -l token (commandline -ct)
    for name in (__fish_complete_path $token | string replace -r '\t.*' '')
        if test -d $name
            echo $name
        else if string match -qir -- '\.(ttf|otf|ttc|otc)$' $name
            echo $name
        end
    end
end

# __quorvane_complete PROGRAM: the completions of PROGRAM's options, from its
# --help: "  -s, --share TAG=N   what it does" (the value's placeholder in capitals).
function __quorvane_complete --argument-names program
    command -q $program; or return
    for entry in (command $program --help 2>/dev/null | string replace -rf -- '^  (?:-([[:alnum:]]), )?--([[:alnum:]-]+)(?: ([A-Z][A-Z0-9=,.\[\]]*))?(?: .*)?$' '$1|$2|$3')
        set -l parts (string split '|' -- $entry)
        set -l arguments -c $program -l $parts[2]
        test -n "$parts[1]"; and set -a arguments -s $parts[1]
        switch "$parts[3]"
            case ''
            case 'TAG=*'
                set -a arguments -x -a '(__quorvane_tags)'
            case 'N[,M*'
                set -a arguments -x -a '(__quorvane_members)'
            case FILE
                set -a arguments -r -F
            case DIR
                set -a arguments -x -a '(__fish_complete_directories)'
            case '*'
                set -a arguments -x
        end
        complete $arguments
    end
end

__quorvane_complete quorvane
complete -c quorvane -f -a '(__quorvane_fonts)'
