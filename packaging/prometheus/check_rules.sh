#!/bin/sh
# The alerting rules as Prometheus reads them (`promtool check rules`) and their unit tests
# (`promtool test rules`). Exits 77, saying why, where promtool is missing.
set -eu
folder=$(cd "$(dirname "$0")" && pwd)
if ! command -v promtool >/dev/null 2>&1; then
    echo "check_rules: skipped: promtool (Debian's prometheus package) is not installed"
    exit 77
fi
promtool check rules "$folder/zelvaron_alerts.yml"
promtool test rules "$folder/zelvaron_alerts_test.yml"
