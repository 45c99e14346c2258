# Runs the console probe (through Wine in the Windows build) with non-ASCII arguments and checks
# the exact bytes it writes: the arguments back as UTF-8, and "\n" line ends on both streams.
#   cmake -DPROBE=<exe> [-DEMULATOR=<wine>] -P console_probe_check.cmake
set(args "--input" "테스트/부품.stl" "--out" "출력 폴더" "😀" "plain")
execute_process(COMMAND ${EMULATOR} "${PROBE}" ${args}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "probe exited with ${rc}: ${err}")
endif()
set(expected "")
foreach(arg IN LISTS args)
  string(APPEND expected "${arg}\n")
endforeach()
if(NOT out STREQUAL expected)
  string(HEX "${out}" out_hex)
  string(HEX "${expected}" expected_hex)
  message(FATAL_ERROR "standard output differs\n got:      ${out_hex}\n expected: ${expected_hex}")
endif()
if(NOT err STREQUAL "probe: done\n")
  string(HEX "${err}" err_hex)
  message(FATAL_ERROR "standard error differs: ${err_hex}")
endif()
