#!/usr/bin/env bash
# Builds the utility and the window's system tests for other USB ids (the
# VendorId/ProductId build settings), in a build folder of their own.
#   build-for-ids.sh SOURCE_DIR BUILD_DIR VENDOR_ID PRODUCT_ID
set -euo pipefail
source=$1 build=$2 vendor=$3 product=$4
cmake -S "$source" -B "$build" -DVendorId="$vendor" -DProductId="$product" >/dev/null
cmake --build "$build" -j "$(nproc)" --target zidovizez frame_on_kernel_tests
