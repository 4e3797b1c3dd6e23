# Works out where korvexd will listen, as it reads its own settings, for scripts/run.sh:
#   . scripts/addresses.sh; korvex_addresses <korvexd binary>
# sets KORVEX_CONFIG (the Config.ini of this user), KORVEX_WS_URL (the plain address) and
# KORVEX_WSS_NOTE (one line: the wss:// address, or why wss:// is off).

# One value of an INI file: file, group, key. Prints nothing when absent.
korvex_ini_value() {
  [ -r "$1" ] || return 0
  awk -v group="[$2]" -v key="$3" '
    { sub(/\r$/, "") }
    /^[ \t]*\[/ { section = $0; gsub(/^[ \t]+|[ \t]+$/, "", section); next }
    section == group {
      eq = index($0, "="); if (eq == 0) next
      name = substr($0, 1, eq - 1); gsub(/^[ \t]+|[ \t]+$/, "", name)
      if (name != key) next
      value = substr($0, eq + 1); gsub(/^[ \t]+|[ \t]+$/, "", value)
      if (value ~ /^".*"$/) value = substr(value, 2, length(value) - 2)
      print value; exit
    }' "$1"
}

# The settings folder the service chooses: its own folder under ~/.config on UOS, else ~/.korvex.
korvex_config_dir() {
  local distributor
  distributor=$(lsb_release -i 2>/dev/null | sed 's/^Distributor ID:\t//' | tr -d '\n' || true)
  if [ "$distributor" = Uos ]; then
    echo "$HOME/.config/com.orvane.kzm.korvex"
  else
    echo "$HOME/.korvex"
  fi
}

korvex_addresses() {
  local korvexd=$1 port host listen crt key bindir
  KORVEX_CONFIG="$(korvex_config_dir)/Config.ini"
  port=$(korvex_ini_value "$KORVEX_CONFIG" System Port)
  if [ -z "$port" ]; then
    port=23165
  elif ! [[ "$port" =~ ^[0-9]+$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65534 ]; then
    echo "korvexd: Port \"$port\" in $KORVEX_CONFIG is not a port number; korvexd will not be reachable" >&2
  fi
  # A single listening address, where one is configured; loopback otherwise.
  listen=$(korvex_ini_value "$KORVEX_CONFIG" System ListenAddress)
  host=127.0.0.1
  if [ -n "$listen" ] && [ "$listen" != "*" ] && [ "$listen" != 0.0.0.0 ] && [ "$listen" != "::" ]; then
    host=$listen
    [[ "$host" == *:* ]] && host="[$host]"
  fi
  KORVEX_WS_URL="ws://$host:$port"
  # The certificate and key as the service picks them: a configured file that exists, else the
  # file of that name beside the program.
  bindir=$(cd "$(dirname "$korvexd")" && pwd)
  crt=$(korvex_ini_value "$KORVEX_CONFIG" System CrtFile)
  key=$(korvex_ini_value "$KORVEX_CONFIG" System KeyFile)
  [ -n "$crt" ] && [ -f "$crt" ] || crt="$bindir/server.crt"
  [ -n "$key" ] && [ -f "$key" ] || key="$bindir/server.key"
  if [ ! -f "$crt" ] || [ ! -f "$key" ]; then
    KORVEX_WSS_NOTE="korvexd: wss:// is off: no certificate is configured (set CrtFile and KeyFile in [System] of $KORVEX_CONFIG, or with korvextool); korvexd says 开启WSS失败! for this"
  elif ! openssl x509 -in "$crt" -noout 2>/dev/null || ! openssl pkey -in "$key" -noout 2>/dev/null; then
    KORVEX_WSS_NOTE="korvexd: wss:// is off: $crt or $key is not a readable PEM certificate and key; korvexd says 开启WSS失败! for this"
  else
    KORVEX_WSS_NOTE="korvexd: wss://$host:$((port + 1)) with the certificate $crt"
  fi
}
