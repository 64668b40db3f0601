# Shared by the scripts in this folder: the Debian 12 packages that each job needs, and how to build.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${XQ_JOBS:-$(nproc)}

build_packages=(g++ cmake ninja-build pkg-config libspeex-dev libspeexdsp-dev libgsm1-dev libtgowt-dev libsrtp2-dev
    libresample1-dev libasound2-dev)
test_packages=(ccache libgtest-dev libgmock-dev libspandsp-dev util-linux iproute2 nftables sip-tester kamailio
    kamailio-presence-modules kamailio-sqlite-modules coturn dnsmasq-base baresip-core pulseaudio pulseaudio-utils
    libasound2-plugins tshark sox sqlite3 telnet tmux linphone-cli rtpengine-daemon)
sanitizer_packages=(clang libclang-rt-14-dev llvm)
lint_packages=(clang clang-format clang-tidy git libgtest-dev)
bench_packages=(libbenchmark-dev valgrind)

as_root() {
    if ((EUID == 0)); then "$@"; else sudo "$@"; fi
}

# Installs those of the packages that are missing.
need_packages() {
    if ! command -v apt-get >/dev/null; then
        echo "This system has no apt. Make sure that it has the equivalents of: $*" >&2
        return
    fi

    local package missing=()
    for package in "$@"; do
        [[ $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) == installed ]] || missing+=("$package")
    done
    ((${#missing[@]})) || return 0

    echo "Installing: ${missing[*]}" >&2
    as_root "$root/scripts/install-packages" "${missing[@]}" >&2 </dev/null
}

# configure PRESET [CMAKE-OPTION...]
configure() {
    local preset=$1
    shift
    cmake -S "$root" --preset "$preset" --log-level=WARNING -DCMAKE_COMPILE_WARNING_AS_ERROR="${CI:-OFF}" "$@" >/dev/null
}

# build PRESET [TARGET...]
build() {
    local preset=$1
    shift
    ninja -C "$root/build/$preset" -j "$jobs" "$@"
}
