#!/usr/bin/env bash
# The shared library exports exactly the public operations and data, and has a versioned SONAME.
set -euo pipefail
lib=$1
expected="_check_key_exist _log_error _log_filename _log_filepath _log_filesize _log_level _log_trace
g_logFileSize g_logFullPath g_logLevel mutex_init
zolt_pcie_api_version zolt_pcie_close_fd zolt_pcie_cmd_read zolt_pcie_cmd_run zolt_pcie_cmd_run_ctr
zolt_pcie_cmd_run_ctr_org zolt_pcie_cmd_run_endian zolt_pcie_cmd_run_manage zolt_pcie_cmd_write
zolt_pcie_get_devnames zolt_pcie_open_fd zolt_pcie_open_fd_mul"
want=$(tr ' ' '\n' <<<"$expected" | tr -s '\n' | sort)
have=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort)
if [ "$want" != "$have" ]; then
  echo "exported symbols differ (< expected, > exported):"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ "$soname" =~ ^libzolt_pcie_api\.so\.[0-9]+$ ]] || { echo "unexpected SONAME: '$soname'"; exit 1; }
echo "exports ok, SONAME $soname"
