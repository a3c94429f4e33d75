#!/bin/sh
# Installs everything the builds and tests need on a Debian 12 machine.
# Safe to run again: packages already present are left alone.
set -eu

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then exec sudo "$0" "$@"; fi
    echo "install-deps.sh: run as root" >&2
    exit 1
  fi
}

PACKAGES="cmake ninja-build g++ clang lld libclang-rt-14-dev libgtest-dev googletest
libbenchmark-dev libssl-dev openssl libbotan-2-dev libnss3-dev softhsm2 opensc locales
g++-mingw-w64-i686 wine wine32:i386 xxd clang-format doxygen python3-pytest python3-setuptools
python3-pip python3-venv mono-mcs mono-runtime libmono-i18n4.0-cil libmono-i18n-cjk4.0-cil
opencryptoki p11-kit p11-kit-modules valgrind chromium nodejs g++-multilib libc6-dbg:i386
firefox-esr firefox-esr-l10n-zh-cn chromium-l10n fonts-noto-cjk wixl msitools osslsigncode lintian fakeroot
dpkg-dev pkg-config"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

# npm for the browser tests' puppeteer-core: Debian ships it apart from
# nodejs; a Node.js that brings its own npm needs no package.
if ! command -v npm >/dev/null 2>&1 &&
  ! dpkg-query -W -f='${Status}' npm 2>/dev/null | grep -q "install ok installed"; then
  missing="$missing npm"
fi

if [ -n "$missing" ]; then
  need_root "$@"
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends $missing
fi

# The tests run Windows binaries under the GBK code page.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN.utf8$'; then
  need_root "$@"
  if ! grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'zh_CN.UTF-8 UTF-8' >> /etc/locale.gen
  fi
  if ! grep -q '^zh_CN.GBK GBK' /etc/locale.gen 2>/dev/null; then
    echo 'zh_CN.GBK GBK' >> /etc/locale.gen
  fi
  locale-gen >/dev/null
fi
echo "install-deps.sh: all dependencies present"
