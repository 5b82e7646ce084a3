#!/usr/bin/env bash
# The shared library exports exactly the public operations and data, and has a versioned SONAME.
set -euo pipefail
here=$(dirname "$0")
"$here/../fixtures/exports_match.sh" "$1" libzolt_pcie_api <<'NAMES'
_check_key_exist _log_error _log_filename _log_filepath _log_filesize _log_level _log_trace
g_logFileSize g_logFullPath g_logLevel mutex_init
zolt_pcie_api_version zolt_pcie_close_fd zolt_pcie_cmd_read zolt_pcie_cmd_run zolt_pcie_cmd_run_ctr
zolt_pcie_cmd_run_ctr_org zolt_pcie_cmd_run_endian zolt_pcie_cmd_run_manage zolt_pcie_cmd_write
zolt_pcie_get_devnames zolt_pcie_open_fd zolt_pcie_open_fd_mul
NAMES
