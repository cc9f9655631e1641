# The processors the project builds for, by Debian's names (amd64, arm64,
# armhf, i386, s390x): what each is called elsewhere, its emulator, and the
# Debian packages of it that a build takes from. Sourced by .ci/cross and
# release/run.

# The GNU triplet of its compilers.
arch_triplet() {
  case "$1" in
    amd64) echo x86_64-linux-gnu ;;
    arm64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    i386) echo i686-linux-gnu ;;
    s390x) echo s390x-linux-gnu ;;
    *) echo "unknown architecture $1 (amd64, arm64, armhf, i386 or s390x)" >&2; return 2 ;;
  esac
}

# Where Debian puts its libraries.
arch_multiarch() {
  if [ "$1" = i386 ]; then echo i386-linux-gnu; else arch_triplet "$1"; fi
}

# The processor as uname names it (armhf for the hard-float ARM ABI).
arch_machine() {
  local t
  t=$(arch_triplet "$1") || return
  if [ "$1" = armhf ]; then echo armhf; else echo "${t%%-*}"; fi
}

# Its qemu-user emulator; nothing for this machine's own.
arch_qemu() {
  case "$1" in
    arm64) echo qemu-aarch64-static ;;
    armhf) echo qemu-arm-static ;;
    i386) echo qemu-i386-static ;;
    s390x) echo qemu-s390x-static ;;
  esac
}

# Makes each architecture but this machine's one that dpkg knows, then
# updates the package lists where one was added or where the package
# probe (NAME:ARCH) is not known yet.
add_foreign_arches() {
  local probe=$1 arch update=0 sudo=()
  shift
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  for arch in "$@"; do
    [ "$arch" = "$(dpkg --print-architecture)" ] && continue
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      "${sudo[@]}" dpkg --add-architecture "$arch"
      update=1
    fi
  done
  if ((update)) || { [ -n "$probe" ] && ! apt-cache show "$probe" >/dev/null 2>&1; }; then
    "${sudo[@]}" apt-get update -qq
  fi
}

# Unpacks the packages of arch into sysroot, downloaded into debs, without
# installing them: the libraries a build for arch links against.
unpack_for_arch() {
  local arch=$1 debs=$2 sysroot=$3 package deb
  shift 3
  mkdir -p "$debs" "$sysroot"
  local wanted=()
  for package in "$@"; do wanted+=("$package:$arch"); done
  (cd "$debs" && apt-get download -q -o APT::Sandbox::User=root "${wanted[@]}" >/dev/null)
  for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
}

# The CMake options that build for arch with Debian's cross compiler
# against its utf8proc unpacked into sysroot (unpack_for_arch), one a line;
# for this machine's own, its static utf8proc alone.
arch_cmake_options() {
  local arch=$1 sysroot=$2 t m
  t=$(arch_triplet "$arch")
  m=$(arch_multiarch "$arch")
  if [ "$arch" = "$(dpkg --print-architecture)" ]; then
    printf '%s\n' -DUTF8PROC_INCLUDE_DIR=/usr/include "-DUTF8PROC_LIBRARY=/usr/lib/$m/libutf8proc.a"
    return
  fi
  printf '%s\n' -DCMAKE_SYSTEM_NAME=Linux "-DCMAKE_SYSTEM_PROCESSOR=$(arch_machine "$arch")" \
    "-DCMAKE_C_COMPILER=$t-gcc" "-DCMAKE_CXX_COMPILER=$t-g++" \
    "-DUTF8PROC_INCLUDE_DIR=$sysroot/usr/include" \
    "-DUTF8PROC_LIBRARY=$sysroot/usr/lib/$m/libutf8proc.a"
}

# Fails, saying what it needs, where qemu-user-static, which runs the other
# processors' programs here, is neither installed nor in this release's
# archive (Debian unstable has none today). Named for the script: NAME.
require_qemu_user_static() {
  dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null | grep -q 'install ok installed' &&
    return 0
  apt-cache policy qemu-user-static 2>/dev/null | grep -q 'Candidate: [0-9]' && return 0
  local release
  release=$(. /etc/os-release && echo "$PRETTY_NAME")
  echo "$1: needs qemu-user-static (qemu-aarch64-static, qemu-arm-static, qemu-s390x-static)" \
    "to run the other processors' programs, which $release's archive does not have:" \
    "run it where the package is (Debian 12 or 13)" >&2
  return 1
}
