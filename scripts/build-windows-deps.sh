#!/usr/bin/env bash
# Builds, once, the libraries the Windows build links statically: libzip,
# pugixml and googletest from Debian's own source packages (the versions the
# Linux build uses), with the MinGW-w64 cross compiler, into
# build/windows-deps/prefix. zlib comes built from libz-mingw-w64-dev.
#
# The sources are fetched with `apt-get source` through an apt configuration
# of its own under build/windows-deps/apt: a deb-src entry for this machine's
# Debian 12 mirror, its own package lists and no package cache, so the
# machine's apt setup and lists are not touched.
#
# Prints why and exits 0 when it cannot build: the Windows tests then skip
# with that reason. Run again, it does nothing while the prefix is complete.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
deps="${VELMORA_WINDOWS_DEPS:-$root/build/windows-deps}"
prefix="$deps/prefix"
stamp="$prefix/.complete"
toolchain="$root/cmake/toolchain-mingw64.cmake"
cross=x86_64-w64-mingw32-g++-posix

give_up() {
    echo "build-windows-deps: $*; the Windows build and its tests will skip" >&2
    mkdir -p "$deps"
    echo "$*" >"$deps/unavailable"
    exit 0
}

if [[ -f "$stamp" ]]; then
    exit 0
fi
command -v "$cross" >/dev/null || give_up "the cross compiler $cross is not installed"
[[ -f /usr/x86_64-w64-mingw32/lib/libz.a ]] || give_up "libz-mingw-w64-dev is not installed"
command -v dpkg-source >/dev/null || give_up "dpkg-dev (dpkg-source) is not installed"

# The mirror this machine installs Debian 12 from: the first source serving
# bookworm's main, in one-line (.list) or deb822 (.sources) form.
machine_mirror() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f "$file" ]] || continue
        awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                           if ($(i + 1) == "bookworm") { print $i; exit } }' "$file"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f "$file" ]] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
             { uri = ""; bookworm = 0
               for (i = 1; i <= NF; i++) {
                   if ($i ~ /^URIs:/) { split($i, w, " "); uri = w[2] }
                   if ($i ~ /^Suites:/ && $i ~ /[ \t]bookworm([ \t]|$)/) bookworm = 1
               }
               if (uri != "" && bookworm) { print uri; exit } }' "$file"
    done
}

apt_dir="$deps/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial"
mirror="$(machine_mirror | head -n 1)"
mirror="${mirror:-http://deb.debian.org/debian}"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main" >"$apt_dir/sources.list"
private_apt=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=-"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::archives=$apt_dir/archives"
             -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o "APT::Sandbox::User=root")

src="$deps/src"
mkdir -p "$src"
fetch_source() {
    local package=$1
    if compgen -G "$src/$package-[0-9]*/" >/dev/null; then
        return 0
    fi
    (cd "$src" && apt-get "${private_apt[@]}" source -qq "$package") >"$deps/fetch-$package.log" 2>&1 ||
        give_up "apt-get source $package failed (see $deps/fetch-$package.log)"
}

if ! compgen -G "$apt_dir/lists/*Sources*" >/dev/null; then
    apt-get "${private_apt[@]}" update -qq >"$deps/apt-update.log" 2>&1 ||
        give_up "the private apt-get update failed (see $deps/apt-update.log)"
fi
for package in libzip pugixml googletest; do
    fetch_source "$package"
done

# One static library set, configured with the same toolchain file the
# Windows build uses.
build_one() {
    local name=$1
    shift
    local source
    source="$(compgen -G "$src/$name-[0-9]*/" | head -n 1)"
    echo "build-windows-deps: building $name for Windows"
    cmake -S "$source" -B "$deps/build-$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        -DVELMORA_WINDOWS_DEPS="$prefix" "$@" >"$deps/build-$name.log" 2>&1 &&
        cmake --build "$deps/build-$name" >>"$deps/build-$name.log" 2>&1 &&
        cmake --install "$deps/build-$name" >>"$deps/build-$name.log" 2>&1 ||
        give_up "building $name for Windows failed (see $deps/build-$name.log)"
}

# The engine reads and writes plain deflated entries only; no crypto, no
# other codecs, no tools.
build_one libzip -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DZLIB_USE_STATIC_LIBS=ON
build_one pugixml -DPUGIXML_BUILD_TESTS=OFF
build_one googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF

rm -f "$deps/unavailable"
touch "$stamp"
echo "build-windows-deps: libzip, pugixml and googletest for Windows are in $prefix"
