# bash completion for quorvane and allquorvane: options, the table tags of
# --share, the member numbers of --member, font files (.ttf .otf .ttc .otc,
# in any case) and folders.
#
# The options, and the kind of value each takes (the word after it in the
# help: TAG=N, N[,M], FILE, DIR, N), are read from the program's own --help,
# so the completion offers exactly the options of the program installed.
# Installed as /usr/share/bash-completion/completions/quorvane and, the
# same file, .../allquorvane; or sourced from ~/.bashrc.

# _quorvane_help_options PROGRAM: one line "OPTION KIND" for each option of
# its --help, short and long ("-" for an option that takes no value).
_quorvane_help_options() {
  # An option line: "  -s, --share TAG=N   what it does": the options, then
  # the value's placeholder (a word of capitals: TAG=N, N[,M], FILE, DIR), then the description,
  # after one blank or more.
  "$1" --help 2>/dev/null | awk '
    /^  -/ {
      n = split($0, words, / +/)
      kind = "-"
      count = 0
      for (i = 2; i <= n; i++) {
        word = words[i]
        sub(/,$/, "", word)
        if (word ~ /^-/) { options[++count] = word; continue }
        if (word ~ /^[A-Z][A-Z0-9=,.[\]]*$/) kind = word
        break
      }
      for (j = 1; j <= count; j++) print options[j], kind
    }'
}

# The table tags --share offers: those a font family most often shares.
_quorvane_tags="BASE CFF CFF2 COLR CPAL DSIG GDEF GPOS GSUB HVAR JSTF MATH MVAR OS/2 STAT SVG VORG avar cmap cvar cvt fpgm fvar gasp glyf gvar hdmx head hhea hmtx kern loca maxp meta name post prep vhea vmtx"

# _quorvane_members PROGRAM WORD...: 1 to the member count of the first
# collection (.ttc, .otc) among the words, as the program's --list counts it.
_quorvane_members() {
  local program=$1 word count
  shift
  for word in "$@"; do
    case ${word,,} in
      *.ttc | *.otc)
        [ -f "$word" ] || continue
        count=$("$program" --list -- "$word" 2>/dev/null |
          sed -n 's/.*: \([0-9][0-9]*\) members\{0,1\}, .*/\1/p' | tail -n 1)
        [ -n "$count" ] || return 0
        [ "$count" -le 10000 ] || count=10000  # a list one can read
        seq 1 "$count"
        return 0
        ;;
    esac
  done
}

# _quorvane_value KIND CURRENT PROGRAM: the completions of an option's value.
_quorvane_value() {
  local kind=$1 cur=$2 program=$3
  case $kind in
    TAG=*)
      if [[ $cur != *=* ]]; then
        compopt -o nospace 2>/dev/null
        local tag
        for tag in $_quorvane_tags; do
          [[ $tag == "$cur"* ]] && COMPREPLY+=("$tag=")
        done
      fi
      ;;
    N\[,M*)
      local words=("${COMP_WORDS[@]:1}")
      mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -W "$(_quorvane_members "$program" "${words[@]}")" -- "$cur")
      ;;
    FILE)
      compopt -o filenames 2>/dev/null
      mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -- "$cur")
      [[ - == "$cur"* ]] && COMPREPLY+=(-)
      ;;
    DIR)
      compopt -o filenames 2>/dev/null
      mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -d -- "$cur")
      ;;
  esac
}

# _quorvane_fonts CURRENT: font files and folders.
_quorvane_fonts() {
  local cur=$1 name
  compopt -o filenames 2>/dev/null
  while IFS= read -r name; do
    if [ -d "$name" ]; then
      COMPREPLY+=("$name")
    else
      case ${name,,} in *.ttf | *.otf | *.ttc | *.otc) COMPREPLY+=("$name") ;; esac
    fi
  done < <(compgen -f -- "$cur")
}

_quorvane() {
  COMPREPLY=()
  local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev="" i
  local -A kinds=()
  local option kind
  while read -r option kind; do
    kinds[$option]=$kind
  done < <(_quorvane_help_options "$program")
  [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}

  # "--share=CF": bash splits the word at "=" (COMP_WORDBREAKS).
  if [ "$prev" = "=" ] && [ "$COMP_CWORD" -gt 1 ]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
    [ "${kinds[$prev]:--}" != - ] && _quorvane_value "${kinds[$prev]}" "$cur" "$program"
    return 0
  fi
  if [ "$cur" = "=" ] && [ "${kinds[$prev]:--}" != - ]; then
    _quorvane_value "${kinds[$prev]}" "" "$program"
    return 0
  fi
  if [ -n "$prev" ] && [ "${kinds[$prev]:--}" != - ]; then
    _quorvane_value "${kinds[$prev]}" "$cur" "$program"
    return 0
  fi

  # Options come before the collection; "--" ends them.
  local options_end=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    [ "${COMP_WORDS[i]}" = -- ] && options_end=1
  done
  if [ "$options_end" = 0 ] && [[ $cur == -* ]]; then
    local long=()
    for option in "${!kinds[@]}"; do
      [[ $option == --* ]] && long+=("$option")
    done
    mapfile -t COMPREPLY < <(compgen -W "${long[*]}" -- "$cur" | LC_ALL=C sort)
    return 0
  fi
  # allquorvane takes no file (other words are ignored).
  [ "${program##*/}" = allquorvane ] && return 0
  _quorvane_fonts "$cur"
  return 0
}

complete -F _quorvane quorvane allquorvane
