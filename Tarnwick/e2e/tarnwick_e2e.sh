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
cp "$exe" "$work/Tarnwick.exe"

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
  (cd "$work" && wine Tarnwick.exe some arguments "that are ignored") > "$work/stdout" 2> "$work/stderr"
  code=$?
  set -e
  wineserver -w
}

earlier=$'[other]\r\nkey=1\r\n[vidpidlist]\r\nvid_0000&pid_0000&mi_00=1\r\n'

case $case_name in
  no_camera)
    printf '%s' "$earlier" > "$work/vidpidlist.ini"
    run_tarnwick
    [ "$code" -eq 0 ] || fail "exit code $code"
    [ ! -s "$work/stdout" ] || fail "unexpected output: $(cat "$work/stdout")"
    [ -f "$work/vidpidlist.ini" ] || fail "no vidpidlist.ini"
    [ ! -s "$work/vidpidlist.ini" ] || fail "vidpidlist.ini not empty: $(cat -A "$work/vidpidlist.ini")"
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
    printf '%s' "$earlier" > "$work/vidpidlist.ini"
    run_tarnwick
    [ "$code" -eq 0 ] || fail "exit code $code; output: $(cat "$work/stdout")"
    # One line per present interface; Wine's order within a category is its own.
    expected_lines=$(printf '%s\n' \
      'GetDevArray  DevicePath \\?\usb#vid_045e&pid_0779&mi_00#6&1a2b3c&0&0000#{6994ad05-93ef-11d0-a3cc-00a0c9223196}\global' \
      'GetDevArray  DevicePath \\?\usb#vid_046d&pid_0825&mi_00#6&2b3c4d&0&0000#{6994ad05-93ef-11d0-a3cc-00a0c9223196}\global' \
      'GetDevArray  DevicePath \\?\usb#vid_0bda&pid_58b0&mi_00#6&3c4d5e&0&0000#{6994ad05-93ef-11d0-a3cc-00a0c9223196}\global' \
      'GetDevArray  DevicePath \\?\usb#vid_1bcf&pid_2c9a&mi_00#6&4d5e6f&0&0000#{6994ad05-93ef-11d0-a3cc-00a0c9223196}\global' \
      'GetDevArray  DevicePath \\?\usb#vid_045e&pid_0779&mi_00#7&0a0b0c&0&0002#{24e552d7-6523-47f7-a647-d3465bf1f5ca}\global' \
      'GetDevArray  DevicePath \\?\usb#vid_2bd9&pid_0011&mi_02#7&1b2c3d&0&0002#{24e552d7-6523-47f7-a647-d3465bf1f5ca}\global' | sort)
    actual_lines=$(tr -d '\r' < "$work/stdout" | sort)
    [ "$actual_lines" = "$expected_lines" ] || fail "lines differ:"$'\n'"$actual_lines"$'\n'"expected:"$'\n'"$expected_lines"
    # The video lines come before the sensor-camera lines.
    tr -d '\r' < "$work/stdout" | awk '/24e552d7/ {s=1} /6994ad05/ && s {exit 1}' || fail "sensor line before a video line"
    # The file holds only our section; the key seen in both categories keeps
    # the sensor camera's flag, written last.
    ini=$(cat "$work/vidpidlist.ini")
    [ "$(head -n 1 "$work/vidpidlist.ini" | od -An -c | tr -s ' ')" = " [ v i d p i d l i s t ] \r \n" ] ||
      fail "no plain leading section line: $(cat -A "$work/vidpidlist.ini")"
    entries=$(tr -d '\r' < "$work/vidpidlist.ini" | tail -n +2 | sort)
    expected_entries=$(printf '%s\n' \
      'vid_045e&pid_0779&mi_00=1' 'vid_046d&pid_0825&mi_00=1' 'vid_0bda&pid_58b0&mi_00=1' \
      'vid_1bcf&pid_2c9a&mi_00=1' 'vid_2bd9&pid_0011&mi_02=0' | sort)
    [ "$entries" = "$expected_entries" ] || fail "entries differ:"$'\n'"$ini"
    ;;

  microsoft_flag)
    camera "$video" 'USB\VID_045E&PID_0779&MI_00\6&1a2b3c&0&0000' 'Microsoft' 1
    run_tarnwick
    [ "$code" -eq 0 ] || fail "exit code $code"
    [ "$(tr -d '\r' < "$work/vidpidlist.ini")" = $'[vidpidlist]\nvid_045e&pid_0779&mi_00=0' ] ||
      fail "file: $(cat -A "$work/vidpidlist.ini")"
    ;;

  cannot_create)
    # A folder stands where the file would be created, holding an earlier file.
    mkdir "$work/vidpidlist.ini"
    printf '%s' "$earlier" > "$work/vidpidlist.ini/earlier.ini"
    printf '%s' "$earlier" > "$work/reference.ini"
    camera "$video" 'USB\VID_045E&PID_0779&MI_00\6&1a2b3c&0&0000' 'Microsoft' 1
    run_tarnwick
    [ "$code" -eq 255 ] || fail "exit code $code, expected 255 (-1)"
    tail -n 2 "$work/stdout" | tr -d '\r' > "$work/last"
    [ "$(cat "$work/last")" = $'open file error\nwrite file failed!' ] || fail "output: $(cat "$work/stdout")"
    cmp -s "$work/vidpidlist.ini/earlier.ini" "$work/reference.ini" || fail "earlier file changed"
    ;;

  *)
    fail "unknown case"
    ;;
esac
echo "PASS [$case_name]"
