# Shared by the benchmark scripts (sourced after they set $root, the repository root, and
# $work, their temporary folder).

# make_input SECONDS: the example repeated to SECONDS s, as $work/in-SECONDS.wav
make_input() {
  local seconds=$1
  [ -f "$work/in-$seconds.wav" ] && return
  awk -v n=$((seconds * 16000)) 'BEGIN { print "; Sample Rate 16000"; print "; Channels 1" }
    { x[m++] = $1 } END { for (i = 0; i < n; i++) printf "%.6f %.8f\n", i / 16000, x[i % m] / 32768 }' \
    "$root/examples/mixture.txt" >"$work/in.dat"
  sox "$work/in.dat" -b 16 "$work/in-$seconds.wav"
  rm "$work/in.dat"
}
