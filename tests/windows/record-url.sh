#!/bin/sh
# Stands in for the default browser under wine (winebrowser runs it): records what it was asked
# to open.
printf '%s\n' "$@" >> "${PARVELA_TEST_BROWSER_LOG:?}"
