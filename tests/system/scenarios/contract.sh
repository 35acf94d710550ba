#!/bin/sh
# In the guest: the service layer's expectations against the kernel's uhid
# devices (USB units: scenarios/usb.sh).
#   contract.sh BUILD_DIR
exec "$1/tests/system/contract_kernel_tests" --gtest_color=no --gtest_filter='-*/usb'
