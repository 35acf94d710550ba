# Run by the Windows `installer` target (cmake -P): stages the stripped
# programs, then builds the installer with makensis. Both run under the
# commit's time (SOURCE_DATE_EPOCH, as for cpack), which strip writes into the
# programs' PE headers, so the installer is the same bytes whenever and
# wherever that commit is built.
# Variables: BINARY_DIR, STAGE, SOURCE, MAKENSIS, VERSION, OUTFILE.
set(CPACK_ZIDOVIZEZ_SOURCE_DIR ${SOURCE})
include(${CMAKE_CURRENT_LIST_DIR}/source-date-epoch.cmake)
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${STAGE} --strip
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${MAKENSIS} -V2 -DVERSION=${VERSION} -DPROGRAMS=${STAGE}/bin -DSOURCE=${SOURCE}
                        -DOUTFILE=${OUTFILE} ${SOURCE}/res/windows/installer.nsi
                COMMAND_ERROR_IS_FATAL ANY)
