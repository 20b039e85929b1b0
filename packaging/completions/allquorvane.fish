# fish completion for allquorvane: its options, from its --help (the
# functions are quorvane.fish's). Installed as
# /usr/share/fish/vendor_completions.d/allquorvane.fish.
functions -q __quorvane_complete; or source (status dirname)/quorvane.fish
__quorvane_complete allquorvane
complete -c allquorvane -f
