#!/usr/bin/env bash
# Installs every build and test dependency on a Debian 12 machine. Idempotent: returns at once when
# everything is present. The ODB runtime libraries (2.4.0) exist only in the previous Debian release;
# they are fetched from the same mirror that this machine's apt sources already name, through a
# private sources list, leaving the system's own sources untouched.
set -euo pipefail

DEB_PKGS=(build-essential cmake pkg-config
  libboost-dev libboost-system-dev libboost-thread-dev libboost-date-time-dev libboost-filesystem-dev
  libspdlog-dev libfmt-dev libjsoncpp-dev libmodbus-dev libloki-dev libsqlite3-dev sqlite3
  libwpa-client-dev libgtest-dev libgmock-dev libbenchmark-dev odb mbpoll valgrind)
ODB_PKGS=(libodb-dev libodb-sqlite-dev libodb-boost-dev)
ODB_RUNTIME=(libodb-2.4 libodb-sqlite-2.4 libodb-boost-2.4)

missing=()
for p in "${DEB_PKGS[@]}" "${ODB_PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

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
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need_odb=1
done
[ $need_odb -eq 0 ] && exit 0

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
mkdir -p "$state/lists/partial"
echo "deb [signed-by=$keyring] $mirror bullseye main" > "$state/bullseye.list"
APT_OPTS=(-o "Dir::Etc::sourcelist=$state/bullseye.list" -o "Dir::Etc::sourceparts=-"
  -o "Dir::State::Lists=$state/lists" -o "APT::Get::List-Cleanup=0")
$SUDO apt-get "${APT_OPTS[@]}" update -q
( cd "$state" && $SUDO apt-get "${APT_OPTS[@]}" download "${ODB_PKGS[@]}" "${ODB_RUNTIME[@]}" )
$SUDO apt-get install -y -q --no-install-recommends "$state"/*.deb
