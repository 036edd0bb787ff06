#!/bin/sh
# Puts Node.js 20 and npm 10 under a prefix (default /usr/local) when the PATH
# has no Node.js 20 or newer: Debian 12's own nodejs is 18, too old for the
# interface's packages and its test runner. Both come from the npm registry as
# pinned tarballs whose SHA-512 is checked before anything is unpacked.
set -eu
prefix=${1:-/usr/local}

major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
[ "$major" -ge 20 ] && exit 0

case $(uname -m) in
  x86_64) arch=x64; node_sum='PeHQM8wAdmHtZA1mBocygZxs5LiUWtsJezQTkBd0iY987KpGrD1O2tVEydvMZiuXceRanxt7rjTnDEBwOPujoQ==' ;;
  aarch64) arch=arm64; node_sum='LCXJnNTFiyGuYBw2gZSI5OBFMbkjAPt8sqD/NKrWoE2QmDgSubTqFng6GaNJ9EJ8HpxBMGcWWpbbcs4Vo+CnGg==' ;;
  *) echo "No Node.js 20 for $(uname -m); install Node.js 20 or newer, then run this again." >&2; exit 1 ;;
esac
node_url="https://registry.npmjs.org/node-linux-$arch/-/node-linux-$arch-20.20.2.tgz"
npm_url='https://registry.npmjs.org/npm/-/npm-10.9.11.tgz'
npm_sum='PakPh1DVnNuaxWehZ9dDQcvBAmpJq7knHiDWKGSxT58V11cDVCZzLh2N+pjMUaT2aKbjzfpbgtc8MXMegN7IjA=='

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
fetch() { # url, expected base64 SHA-512, file
  curl -fsSL --retry 3 -o "$3" "$1"
  got=$(openssl dgst -sha512 -binary "$3" | base64 -w0)
  if [ "$got" != "$2" ]; then
    echo "Checksum mismatch for $1; nothing was installed." >&2
    exit 1
  fi
}
echo "Installing Node.js 20.20.2 and npm 10.9.11 under $prefix"
fetch "$node_url" "$node_sum" "$work/node.tgz"
fetch "$npm_url" "$npm_sum" "$work/npm.tgz"
mkdir -p "$prefix/bin" "$prefix/lib/node_modules/npm" "$work/node"
tar -xzf "$work/node.tgz" -C "$work/node"
install -m 0755 "$work/node/package/bin/node" "$prefix/bin/node"
tar -xzf "$work/npm.tgz" -C "$prefix/lib/node_modules/npm" --strip-components=1
ln -sf ../lib/node_modules/npm/bin/npm-cli.js "$prefix/bin/npm"
ln -sf ../lib/node_modules/npm/bin/npx-cli.js "$prefix/bin/npx"
