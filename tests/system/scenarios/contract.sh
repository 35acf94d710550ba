#!/bin/sh
# In the guest: the service layer's expectations against the kernel.
#   contract.sh BUILD_DIR
exec "$1/tests/system/contract_kernel_tests" --gtest_color=no
