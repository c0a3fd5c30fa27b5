# Shell helpers of the run scripts: read fields of the published work-data block ($block) by offset,
# little-endian, and wait for the controller's first block of the krv-host started as $host_pid.
f32() { od -An -v -t f4 -j "$1" -N 4 --endian=little "$block" 2>/dev/null | tr -d ' '; }
u32() { od -An -v -t u4 -j "$1" -N 4 --endian=little "$block" 2>/dev/null | tr -d ' '; }
i16() { od -An -v -t d2 -j "$1" -N 2 --endian=little "$block" 2>/dev/null | tr -d ' '; }
u8() { od -An -v -t u1 -j "$1" -N 1 "$block" 2>/dev/null | tr -d ' '; }
block_ok() { [ -f "$block" ] && [ "$(stat -c %s "$block" 2>/dev/null || echo 0)" -eq 5380 ]; }
hms() { printf '%02d:%02d:%02d' $(($1 / 3600)) $(($1 % 3600 / 60)) $(($1 % 60)); }

wait_for_block() {
  echo "waiting for the instrument ..."
  for _ in $(seq 1 100); do
    block_ok && break
    kill -0 "$host_pid" 2>/dev/null || { echo "krv-host ended early; see $host_out" >&2; exit 1; }
    sleep 0.2
  done
  block_ok || { echo "no work data from the controller; see $host_out" >&2; exit 1; }
}
