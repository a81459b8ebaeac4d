# Sourced by the scripts that build libraries from Debian's own source packages (for Windows, for
# macOS). Fetches source packages with a private apt set-up kept in a cache directory.
#
#   fetch_debian_sources CACHE_DIR PACKAGE...
#
# Sets version[PACKAGE] (the Debian version fetched) and dsc[PACKAGE] (its .dsc file, the other
# files beside it) and the variables apt_dir and sources_dir. The caller defines say and die.
#
# The build helpers below (cpu_mark, cpu_seconds, unpack) work in the caller's $work and $logs.

# OpenSSL's configuration: only libcrypto, for signatures (RSA with SHA-2); providers built in,
# nothing loaded from disk at run time; every algorithm and subsystem the program has no use for
# left out.
openssl_left_out=(
  no-tests no-makedepend no-module no-legacy no-engine no-dynamic-engine no-autoload-config
  no-comp no-ct no-ocsp no-ts no-cms no-cmp no-srp no-psk no-srtp no-sctp no-ui-console
  no-async no-rfc3779 no-sock no-dgram no-ssl-trace no-nextprotoneg
  no-aria no-bf no-blake2 no-camellia no-cast no-chacha no-poly1305 no-des no-dh no-dsa
  no-ec no-ec2m no-gost no-idea no-md4 no-mdc2 no-ocb no-rc2 no-rc4 no-rc5 no-rmd160
  no-scrypt no-seed no-siphash no-siv no-sm2 no-sm3 no-sm4 no-whirlpool
)

fetch_debian_sources() {
  local cache_dir=$1
  shift
  local package candidate plain swap i j codename
  local -a candidates
  # Its own state, lists and sources (a deb-src copy of the machine's Debian entries); the machine's
  # apt set-up is read (proxies, keyrings) but never changed.
  apt_dir="$cache_dir/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
  : >"$apt_dir/status"
  : >"$apt_dir/sources.list"
  cat >"$apt_dir/apt.conf" <<EOF
Dir::State "$apt_dir";
Dir::State::Lists "$apt_dir/lists";
Dir::State::status "$apt_dir/status";
Dir::Cache "$apt_dir/cache";
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "$apt_dir/sources.list.d";
EOF
  # apt drops to its own user for downloads, which cannot write into root's home.
  [ "$(id -u)" -ne 0 ] || echo 'APT::Sandbox::User "root";' >>"$apt_dir/apt.conf"
  export APT_CONFIG="$apt_dir/apt.conf"

  # The machine's entries for its own Debian release (not third-party repositories, which need not
  # publish sources), with their types turned into deb-src.
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || die "cannot tell the Debian release from /etc/os-release"
  /usr/bin/python3 - "$codename" "$apt_dir/sources.list.d/debian-src.sources" <<'EOF'
import glob, re, sys
codename, out = sys.argv[1], sys.argv[2]
stanzas = []
def ours(suites):
    return any(s == codename or s.startswith(codename + "-") or s.startswith(codename + "/")
               for s in suites)
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for block in re.split(r"\n\s*\n", open(path).read()):
        fields = {}
        for line in block.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0].isspace() and fields:
                continue
            key, _, value = line.partition(":")
            fields[key.strip().lower()] = value.strip()
        if "deb" not in fields.get("types", "").split() or fields.get("enabled", "yes") == "no":
            continue
        if not ours(fields.get("suites", "").split()):
            continue
        stanza = ["Types: deb-src", "URIs: " + fields["uris"], "Suites: " + fields["suites"],
                  "Components: " + fields.get("components", "main")]
        if "signed-by" in fields:
            stanza.append("Signed-By: " + fields["signed-by"])
        stanzas.append("\n".join(stanza))
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path).read().splitlines()
    except FileNotFoundError:
        continue
    for line in lines:
        match = re.match(r"\s*deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s*(.*)", line)
        if not match or not ours([match.group(3)]):
            continue
        options = match.group(1) or ""
        signed = re.search(r"signed-by=(\S+?)\s*\]?$", options.strip())
        stanza = ["Types: deb-src", "URIs: " + match.group(2), "Suites: " + match.group(3),
                  "Components: " + (match.group(4).strip() or "main")]
        if signed:
            stanza.append("Signed-By: " + signed.group(1).rstrip("]"))
        stanzas.append("\n".join(stanza))
if not stanzas:
    sys.exit("no Debian entry for " + codename + " among the machine's apt sources")
open(out, "w").write("\n\n".join(stanzas) + "\n")
EOF

  say "reading Debian's source index"
  apt-get update -q </dev/null >"$apt_dir/update.log" 2>&1 \
    || { cat "$apt_dir/update.log" >&2; die "apt-get update (private, for source packages) failed"; }

  # Each package's newest version whose files the mirror holds (a mirror may list a .dsc whose
  # files it lacks). Downloads land in sources/ and are not fetched again.
  sources_dir="$cache_dir/sources"
  mkdir -p "$sources_dir"
  declare -gA version dsc
  for package in "$@"; do
    mapfile -t candidates < <(apt-cache showsrc --only-source "$package" 2>/dev/null \
      | sed -n 's/^Version: //p' | sort -u)
    [ ${#candidates[@]} -gt 0 ] || die "no source package $package in Debian's index"
    # Newest first, in Debian's version order.
    for ((i = 1; i < ${#candidates[@]}; i++)); do
      for ((j = i; j > 0; j--)); do
        if dpkg --compare-versions "${candidates[j]}" gt "${candidates[j - 1]}"; then
          swap=${candidates[j]}; candidates[j]=${candidates[j - 1]}; candidates[j - 1]=$swap
        fi
      done
    done
    for candidate in "${candidates[@]}"; do
      plain=${candidate#*:}
      if (cd "$sources_dir" && apt-get source -q -d --only-source "$package=$candidate" \
            </dev/null >>"$apt_dir/source.log" 2>&1); then
        version[$package]=$candidate
        dsc[$package]="$sources_dir/${package}_${plain}.dsc"
        break
      fi
      say "$package $candidate: files missing on the mirror, trying an older version"
    done
    [ -n "${version[$package]:-}" ] || die "no version of $package could be fetched; see $apt_dir/source.log"
  done
}

# cpu_mark NAME: notes the processor time this script's finished children have used so far
# (the builtin, so in this shell: a subshell would count its own children only).
cpu_mark() { times >"$work/cpu.$1"; }
# cpu_seconds FROM TO: the processor seconds (user and system) used between two marks.
cpu_seconds() {
  tail -q -n1 "$work/cpu.$1" "$work/cpu.$2" | awk '
    { total = 0; for (i = 1; i <= 2; i++) { split($i, part, "m"); total += part[1] * 60 + part[2] } }
    NR == 1 { from = total } NR == 2 { printf "%d", total - from }'
}

# unpack PACKAGE: Debian's source tree with Debian's patches applied; prints its directory.
unpack() {
  local directory="$work/src/$1"
  # apt-get checked the files against the signed index; the .dsc's own signature adds nothing.
  dpkg-source --no-check -x "${dsc[$1]}" "$directory" >>"$logs/$1.log" 2>&1
  echo "$directory"
}
