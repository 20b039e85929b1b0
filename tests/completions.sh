#!/bin/bash
# The shell completions of a download, with its programs: bash's as bash
# runs a completion function (complete -p, then COMP_WORDS and the function
# it names), fish's with `complete -C`, zsh's registered by compinit.
# - the options offered are exactly the long options of the program's --help;
# - --share offers table tags ("CFF="), in the next word and after "=";
# - --member offers the member numbers of the collection on the line;
# - the fonts and the collection: files named .ttf .otf .ttc .otc (any case)
#   and folders, nothing else; --fonts-from any file, or "-";
# - an option whose help names a DIR offers folders only (a program of
#   this test's own whose help has such an option);
# - after "--", no option.
#
# usage: tests/completions.sh FOLDER   (an unpacked download: programs and completions/)
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/checks.sh
folder=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for need in zsh fish; do
  command -v "$need" >/dev/null || { echo "completions: $need is missing"; exit 1; }
done

# The long options of a program's --help (lines "  -x, --long VALUE  what").
help_options() {
  "$1" --help | sed -n 's/^  \(-[[:alnum:]], \)\{0,1\}\(--[[:alnum:]-]*\).*/\2/p' | LC_ALL=C sort
}
# bash_complete PROGRAM INDEX WORD...: what bash's completion offers for the
# word at INDEX, one a line, in byte order (PROGRAM on PATH as WORD 0).
bash_complete() {
  local program_dir=$1 index=$2
  shift 2
  PATH="$program_dir:$PATH" bash -c '
    source "$1/completions/bash/quorvane"
    registered=$(complete -p "$3") || exit 1
    function=${registered#*-F }
    function=${function%% *}
    COMP_CWORD=$2
    COMP_WORDS=("${@:3}")
    "$function"
    printf "%s\n" "${COMPREPLY[@]}"' bash "$folder" "$index" "$@" | sed '/^$/d' | LC_ALL=C sort
}
is() { [ "$1" = "$2" ] || { echo "got:      $(xargs <<<"$1")"; echo "expected: $(xargs <<<"$2")"; return 1; }; }
lines() { printf '%s\n' "$@" | LC_ALL=C sort; }

cd "$work"
mkdir sub fonts
touch a.ttf B.OTF c.txt d.TTC e.otc sub/f.ttf
cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf fonts/a.ttf
cp /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf fonts/b.ttf
"$folder/quorvane" --no-sync fonts/two.ttc fonts/a.ttf fonts/b.ttf >/dev/null

echo "== bash"
check "bash: complete -p names a function for quorvane" \
  sh -c "bash -c 'source \"$folder/completions/bash/quorvane\"; complete -p quorvane' | grep -q -- '-F _quorvane quorvane'"
check "bash: complete -p names a function for allquorvane (its own file)" \
  sh -c "bash -c 'source \"$folder/completions/bash/allquorvane\"; complete -p allquorvane' | grep -q -- '-F _quorvane allquorvane'"
check "bash: the options of quorvane --help, no other" \
  is "$(bash_complete "$folder" 1 quorvane --)" "$(help_options "$folder/quorvane")"
check "bash: the options of allquorvane --help, no other" \
  is "$(bash_complete "$folder" 1 allquorvane --)" "$(help_options "$folder/allquorvane")"
check "bash: an option's beginning" is "$(bash_complete "$folder" 1 quorvane --mem)" "--member"
check "bash: --share offers table tags" is "$(bash_complete "$folder" 2 quorvane --share C)" \
  "$(lines CFF= CFF2= COLR= CPAL=)"
check "bash: -s offers table tags" is "$(bash_complete "$folder" 2 quorvane -s GP)" "GPOS="
check "bash: --share=TAG (bash splits at =) offers table tags" \
  is "$(bash_complete "$folder" 3 quorvane --share = gl)" "glyf="
check "bash: --member offers the collection's member numbers" \
  is "$(bash_complete "$folder" 2 quorvane --member "" fonts/two.ttc)" "$(lines 1 2)"
check "bash: --member offers nothing without a collection" \
  is "$(bash_complete "$folder" 2 quorvane --member "")" ""
check "bash: fonts, collections and folders, by extension in any case" \
  is "$(bash_complete "$folder" 1 quorvane "")" "$(lines a.ttf B.OTF d.TTC e.otc fonts sub)"
check "bash: the fonts after the collection too" \
  is "$(bash_complete "$folder" 2 quorvane out.ttc "")" "$(lines a.ttf B.OTF d.TTC e.otc fonts sub)"
check "bash: --fonts-from offers any file, and - for standard input" \
  is "$(bash_complete "$folder" 2 quorvane --fonts-from "")" "$(lines - a.ttf B.OTF c.txt d.TTC e.otc fonts sub)"
check "bash: no option after --" is "$(bash_complete "$folder" 2 quorvane -- -)" ""
check "bash: allquorvane offers no file" is "$(bash_complete "$folder" 1 allquorvane "")" ""
# A program whose help has an option of a folder and one of a number: the
# completion reads the kind of value from the help.
mkdir stub
cat >stub/quorvane <<'STUB'
#!/bin/sh
printf '%s\n' "Options:" "  -d, --directory DIR where, one blank after DIR" "  --count N           how many" \
  "  -h, --help          help" "  --flag              Capitalised description"
STUB
chmod +x stub/quorvane
check "bash: an option of a folder (DIR in the help) offers folders only" \
  is "$(bash_complete "$work/stub" 2 quorvane --directory "")" "$(lines fonts stub sub)"
check "bash: -d, the same option" is "$(bash_complete "$work/stub" 2 quorvane -d "")" "$(lines fonts stub sub)"
check "bash: an option of a number offers nothing" is "$(bash_complete "$work/stub" 2 quorvane --count "")" ""
check "bash: a flag whose description starts in capitals takes no value" \
  is "$(bash_complete "$work/stub" 2 quorvane --flag "")" "$(lines a.ttf B.OTF d.TTC e.otc fonts stub sub)"
check "bash: the stub's options" is "$(bash_complete "$work/stub" 1 quorvane --)" "$(lines --count --directory --flag --help)"

echo "== fish"
fish_complete() {
  PATH="$1:$PATH" fish --no-config -c "source '$folder/completions/fish/quorvane.fish'
    source '$folder/completions/fish/allquorvane.fish'
    complete -C'$2'" | sed 's/\t.*//' | LC_ALL=C sort
}
check "fish: the options of quorvane --help, no other" \
  is "$(fish_complete "$folder" "quorvane --")" "$(help_options "$folder/quorvane")"
check "fish: the options of allquorvane --help, no other" \
  is "$(fish_complete "$folder" "allquorvane --")" "$(help_options "$folder/allquorvane")"
check "fish: --share offers table tags" is "$(fish_complete "$folder" "quorvane --share C")" \
  "$(lines CFF= CFF2= COLR= CPAL=)"
check "fish: --member offers the collection's member numbers" \
  is "$(fish_complete "$folder" "quorvane fonts/two.ttc --member ")" "$(lines 1 2)"
check "fish: fonts, collections and folders, by extension in any case" \
  is "$(fish_complete "$folder" "quorvane ")" "$(lines a.ttf B.OTF d.TTC e.otc fonts/ stub/ sub/)"
check "fish: the stub's options (one blank after a placeholder)" \
  is "$(fish_complete "$work/stub" "quorvane --")" "$(lines --count --directory --flag --help)"
check "fish: an option of a folder offers folders only" \
  is "$(fish_complete "$work/stub" "quorvane --directory ")" "$(lines fonts/ stub/ sub/)"

echo "== zsh"
check "zsh: the completion parses" zsh -n "$folder/completions/zsh/_quorvane"
check "zsh: compinit takes it for both programs" is "$(zsh -f -c "fpath=('$folder/completions/zsh' \$fpath)
  autoload -U compinit && compinit -u -d '$work/zcompdump' && print \$_comps[quorvane] \$_comps[allquorvane]")" \
  "_quorvane _quorvane"

echo "completions: $passed passed, $failed failed"
[ "$failed" = 0 ]
