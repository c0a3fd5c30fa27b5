#!/usr/bin/env bash
# Installs every build and test dependency on a Debian 12 machine. Idempotent: returns at once when
# everything is present. The ODB runtime libraries (2.4.0) exist only in the previous Debian release;
# they are fetched from the same mirror that this machine's apt sources already name, through a
# private sources list, leaving the system's own sources untouched.
#
#   scripts/setup.sh              what ./test.sh and ./run.sh need
#   scripts/setup.sh fuzz armhf   also what the CI jobs of those names need (see scripts/ci/):
#                                 fuzz   clang and its libFuzzer runtime
#                                 armhf  the armhf cross toolchain and libraries, qemu-arm, and the
#                                        armhf ODB and Loki libraries unpacked under $ARMHF_PREFIX
# The sanitizer jobs need nothing beyond the base set (g++ brings its sanitizer runtimes).
set -euo pipefail

DEB_PKGS=(build-essential cmake pkg-config
  libboost-dev libboost-system-dev libboost-thread-dev libboost-date-time-dev libboost-filesystem-dev
  libspdlog-dev libfmt-dev libjsoncpp-dev libmodbus-dev libloki-dev libsqlite3-dev sqlite3
  libwpa-client-dev libgtest-dev libgmock-dev libbenchmark-dev odb mbpoll valgrind)
ODB_PKGS=(libodb-dev libodb-sqlite-dev libodb-boost-dev)
ODB_RUNTIME=(libodb-2.4 libodb-sqlite-2.4 libodb-boost-2.4)

FUZZ_PKGS=(clang-14 libclang-rt-14-dev)
# The armhf libraries that install beside the machine's own (multi-arch); ODB and Loki do not, so
# their armhf packages are unpacked into a folder of their own instead.
ARMHF_LIBS=(libboost-dev libboost-system-dev libboost-thread-dev libboost-date-time-dev
  libboost-filesystem-dev libspdlog-dev libfmt-dev libjsoncpp-dev libmodbus-dev libsqlite3-dev
  libwpa-client-dev libgtest-dev libgmock-dev libbenchmark-dev)
ARMHF_PKGS=(crossbuild-essential-armhf qemu-user "${ARMHF_LIBS[@]/%/:armhf}")
ARMHF_UNPACKED=("${ODB_PKGS[@]}" "${ODB_RUNTIME[@]}" libloki-dev libloki0.1.7)
ARMHF_PREFIX=${ARMHF_PREFIX:-/opt/corvane-armhf}

want_fuzz=0
want_armhf=0
for group in "$@"; do
  case "$group" in
    fuzz) want_fuzz=1 ;;
    armhf) want_armhf=1 ;;
    sanitizers) ;;
    *) echo "setup: unknown group '$group' (fuzz, armhf, sanitizers)" >&2; exit 2 ;;
  esac
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
# The unpacked armhf set is complete when its stamp names exactly the packages asked for.
armhf_unpacked() { [ -f "$ARMHF_PREFIX/.packages" ] && [ "$(cat "$ARMHF_PREFIX/.packages")" = "${ARMHF_UNPACKED[*]}" ]; }

wanted=("${DEB_PKGS[@]}")
[ $want_fuzz -eq 1 ] && wanted+=("${FUZZ_PKGS[@]}")
[ $want_armhf -eq 1 ] && wanted+=("${ARMHF_PKGS[@]}")

missing=()
for p in "${wanted[@]}" "${ODB_PKGS[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ] && { [ $want_armhf -eq 0 ] || armhf_unpacked; }; then exit 0; fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

if [ $want_armhf -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
fi

need_deb=()
for p in "${missing[@]}"; do
  case " ${ODB_PKGS[*]} " in *" $p "*) ;; *) need_deb+=("$p") ;; esac
done
if [ ${#need_deb[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${need_deb[@]}"
fi

need_odb=0
for p in "${ODB_PKGS[@]}"; do
  installed "$p" || need_odb=1
done
need_unpack=0
[ $want_armhf -eq 1 ] && ! armhf_unpacked && need_unpack=1
[ $need_odb -eq 0 ] && [ $need_unpack -eq 0 ] && exit 0

# The Debian mirror named by the system's own sources (the first non-security one).
mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  uri=$(sed -n 's/^[Uu][Rr][Ii][Ss]:[[:space:]]*//p' "$f" | tr ' ' '\n' | grep -v -- '-security' | grep -E '^(https?|ftp)://' | head -n1 || true)
  [ -n "$uri" ] && { mirror="$uri"; break; }
done
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
  mirror=$(awk '$1=="deb"{for(i=2;i<=NF;i++) if($i ~ /^(https?|ftp):/){print $i; exit}}' /etc/apt/sources.list | grep -v -- '-security' | head -n1 || true)
fi
[ -n "$mirror" ] || { echo "setup: no Debian mirror found in the apt sources" >&2; exit 1; }
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

state=$(mktemp -d /tmp/corvane-apt.XXXXXX)
trap 'rm -rf "$state"' EXIT
chmod 755 "$state"
mkdir -p "$state/lists/partial" "$state/odb" "$state/armhf"
echo "deb [signed-by=$keyring] $mirror bullseye main" > "$state/bullseye.list"
APT_OPTS=(-o "Dir::Etc::sourcelist=$state/bullseye.list" -o "Dir::Etc::sourceparts=-"
  -o "Dir::State::Lists=$state/lists" -o "APT::Get::List-Cleanup=0")
$SUDO apt-get "${APT_OPTS[@]}" update -q

if [ $need_odb -eq 1 ]; then
  ( cd "$state/odb" && $SUDO apt-get "${APT_OPTS[@]}" download "${ODB_PKGS[@]}" "${ODB_RUNTIME[@]}" )
  $SUDO apt-get install -y -q --no-install-recommends "$state"/odb/*.deb
fi

if [ $need_unpack -eq 1 ]; then
  # ODB from the previous release (private list), Loki from the machine's own sources.
  ( cd "$state/armhf" && $SUDO apt-get "${APT_OPTS[@]}" download "${ODB_PKGS[@]/%/:armhf}" "${ODB_RUNTIME[@]/%/:armhf}"
    $SUDO apt-get download libloki-dev:armhf libloki0.1.7:armhf )
  $SUDO rm -rf "$ARMHF_PREFIX"
  $SUDO mkdir -p "$ARMHF_PREFIX"
  for deb in "$state"/armhf/*.deb; do $SUDO dpkg-deb -x "$deb" "$ARMHF_PREFIX"; done
  echo "${ARMHF_UNPACKED[*]}" | $SUDO tee "$ARMHF_PREFIX/.packages" >/dev/null
fi
