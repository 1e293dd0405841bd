#!/usr/bin/env bash
# End-to-end cases of Tarnwick.exe under Wine, with Wine's own SetupAPI,
# kernel32, C runtime and loader. Runs inside a throw-away prefix (WINEPREFIX
# set by in-prefix.sh). Usage: tarnwick_e2e.sh TARNWICK_EXE CASE
set -euo pipefail
exe=$1
case_name=$2
: "${WINEPREFIX:?run through in-prefix.sh}"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The program's folder holds the program and what it writes; the run's own
# files (registry script, captured output) stay outside it.
app=$work/app
mkdir "$app"
cp "$exe" "$app/Tarnwick.exe"

fail() { echo "FAIL [$case_name]: $*" >&2; exit 1; }

video='{6994ad05-93ef-11d0-a3cc-00a0c9223196}'
sensor='{24e552d7-6523-47f7-a647-d3465bf1f5ca}'
imaging_class='{ca3e7ab9-b4c3-4ae6-8251-579ef933890f}'

# camera CATEGORY INSTANCE_ID MANUFACTURER LINKED: one device with one interface
# of the category, registered as Wine's SetupAPI reads it.
reg_file=$work/cameras.reg
printf 'Windows Registry Editor Version 5.00\r\n\r\n' > "$reg_file"
camera() {
  local category=$1 instance=$2 maker=$3 linked=$4
  local bus=${instance%%\\*} rest=${instance#*\\}
  local hardware=${rest%%\\*} serial=${rest#*\\}
  local link="##?#${bus}#${hardware}#${serial}#${category}"
  local base="HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\DeviceClasses\\${category}\\${link}"
  local instance_escaped=${instance//\\/\\\\}
  {
    printf '[%s]\r\n"DeviceInstance"="%s"\r\n\r\n' "$base" "$instance_escaped"
    printf '[%s\\#global]\r\n"SymbolicLink"="\\\\\\\\?\\\\%s#%s#%s#%s\\\\global"\r\n\r\n' \
      "$base" "$bus" "$hardware" "$serial" "$category"
    printf '[%s\\#global\\Control]\r\n"Linked"=dword:%08x\r\n\r\n' "$base" "$linked"
    printf '[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\%s]\r\n"ClassGUID"="%s"\r\n"Mfg"="%s"\r\n\r\n' \
      "$instance_escaped" "$imaging_class" "$maker"
  } >> "$reg_file"
}

run_tarnwick() {
  wine regedit /S "$reg_file"
  set +e
  (cd "$app" && wine Tarnwick.exe some arguments "that are ignored") > "$work/stdout" 2> "$work/stderr"
  code=$?
  set -e
  wineserver -w
  # The program writes nothing to standard error (Wine's own messages are
  # off: WINEDEBUG=-all).
  [ ! -s "$work/stderr" ] || fail "standard error: $(cat "$work/stderr")"
}

# expect_bytes WHAT ACTUAL_FILE < EXPECTED: the file holds exactly the bytes
# on standard input, line ends and order included.
expect_bytes() {
  local what=$1 actual=$2
  cat > "$work/expected"
  cmp -s "$actual" "$work/expected" ||
    fail "$what differs; got:"$'\n'"$(od -An -c "$actual")"$'\n'"expected:"$'\n'"$(od -An -c "$work/expected")"
}

# The lines as the program's text-mode stdout and the profile writer put
# them: each ends in CR LF.
crlf() { printf '%s\r\n' "$@"; }

# A listing of the program's folder (names, types, sizes, times, contents),
# to show that a run changed nothing in it.
snapshot() {
  (cd "$app" && find . -printf '%y %p %s %T@\n' | LC_ALL=C sort &&
    find . -type f -exec md5sum {} + | LC_ALL=C sort)
}

earlier=$'[other]\r\nkey=1\r\n[vidpidlist]\r\nvid_0000&pid_0000&mi_00=1\r\n'
video_path() { printf '\\\\?\\usb#%s#%s#%s\\global' "$1" "$2" "$video"; }
sensor_path() { printf '\\\\?\\usb#%s#%s#%s\\global' "$1" "$2" "$sensor"; }

case $case_name in
  no_camera)
    printf '%s' "$earlier" > "$app/vidpidlist.ini"
    run_tarnwick
    [ "$code" -eq 0 ] || fail "exit code $code"
    expect_bytes "standard output" "$work/stdout" < /dev/null
    [ -f "$app/vidpidlist.ini" ] || fail "no vidpidlist.ini"
    expect_bytes "vidpidlist.ini" "$app/vidpidlist.ini" < /dev/null
    ;;

  cameras)
    long_maker=$(printf 'L%.0s' $(seq 300))
    camera "$video" 'USB\VID_045E&PID_0779&MI_00\6&1a2b3c&0&0000' 'Microsoft' 1
    camera "$video" 'USB\VID_046D&PID_0825&MI_00\6&2b3c4d&0&0000' 'Contoso Imaging' 1
    camera "$video" 'USB\VID_0BDA&PID_58B0&MI_00\6&3c4d5e&0&0000' '' 1
    camera "$video" 'USB\VID_1BCF&PID_2C9A&MI_00\6&4d5e6f&0&0000' "$long_maker" 1
    camera "$video" 'USB\VID_0C45&PID_6366&MI_00\6&5e6f70&0&0000' 'Microsoft' 0
    camera "$sensor" 'USB\VID_045E&PID_0779&MI_00\7&0a0b0c&0&0002' 'Fabrikam' 1
    camera "$sensor" 'USB\VID_2BD9&PID_0011&MI_02\7&1b2c3d&0&0002' 'Microsoft' 1
    printf '%s' "$earlier" > "$app/vidpidlist.ini"
    run_tarnwick
    [ "$code" -eq 0 ] || fail "exit code $code; output: $(cat "$work/stdout")"
    # One line per present interface (the unlinked one is not present), the
    # video category first, each category in the order Wine lists it for
    # this registry.
    expect_bytes "standard output" "$work/stdout" < <(crlf \
      "GetDevArray  DevicePath $(video_path 'vid_045e&pid_0779&mi_00' '6&1a2b3c&0&0000')" \
      "GetDevArray  DevicePath $(video_path 'vid_046d&pid_0825&mi_00' '6&2b3c4d&0&0000')" \
      "GetDevArray  DevicePath $(video_path 'vid_0bda&pid_58b0&mi_00' '6&3c4d5e&0&0000')" \
      "GetDevArray  DevicePath $(video_path 'vid_1bcf&pid_2c9a&mi_00' '6&4d5e6f&0&0000')" \
      "GetDevArray  DevicePath $(sensor_path 'vid_045e&pid_0779&mi_00' '7&0a0b0c&0&0002')" \
      "GetDevArray  DevicePath $(sensor_path 'vid_2bd9&pid_0011&mi_02' '7&1b2c3d&0&0002')")
    # Only our section, entries in list order; the key seen in both
    # categories stands at its video place with the sensor camera's flag,
    # written last.
    expect_bytes "vidpidlist.ini" "$app/vidpidlist.ini" < <(crlf '[vidpidlist]' \
      'vid_045e&pid_0779&mi_00=1' 'vid_046d&pid_0825&mi_00=1' 'vid_0bda&pid_58b0&mi_00=1' \
      'vid_1bcf&pid_2c9a&mi_00=1' 'vid_2bd9&pid_0011&mi_02=0')
    ;;

  microsoft_flag)
    camera "$video" 'USB\VID_045E&PID_0779&MI_00\6&1a2b3c&0&0000' 'Microsoft' 1
    run_tarnwick
    [ "$code" -eq 0 ] || fail "exit code $code"
    expect_bytes "standard output" "$work/stdout" < <(crlf \
      "GetDevArray  DevicePath $(video_path 'vid_045e&pid_0779&mi_00' '6&1a2b3c&0&0000')")
    expect_bytes "vidpidlist.ini" "$app/vidpidlist.ini" < <(crlf '[vidpidlist]' 'vid_045e&pid_0779&mi_00=0')
    ;;

  cannot_create)
    # A folder stands where the file would be created, so the open fails: the
    # program's folder, that folder included, is left exactly as it was.
    mkdir "$app/vidpidlist.ini"
    printf '%s' "$earlier" > "$app/vidpidlist.ini/earlier.ini"
    touch -d '2001-02-03 04:05:06' "$app/vidpidlist.ini/earlier.ini" "$app/vidpidlist.ini" "$app/Tarnwick.exe" "$app"
    snapshot > "$work/before"
    camera "$video" 'USB\VID_045E&PID_0779&MI_00\6&1a2b3c&0&0000' 'Microsoft' 1
    run_tarnwick
    [ "$code" -eq 255 ] || fail "exit code $code, expected 255 (-1)"
    expect_bytes "standard output" "$work/stdout" < <(crlf \
      "GetDevArray  DevicePath $(video_path 'vid_045e&pid_0779&mi_00' '6&1a2b3c&0&0000')" \
      'open file error' 'write file failed!')
    snapshot > "$work/after"
    cmp -s "$work/before" "$work/after" ||
      fail "the program's folder changed:"$'\n'"$(diff "$work/before" "$work/after")"
    # Nor did a file of that name turn up anywhere in the prefix.
    stray=$(find "$WINEPREFIX" -iname 'vidpidlist*')
    [ -z "$stray" ] || fail "written elsewhere: $stray"
    ;;

  *)
    fail "unknown case"
    ;;
esac
echo "PASS [$case_name]"
