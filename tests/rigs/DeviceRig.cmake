# lorvane_device_test(<name> SOURCES ... [LIBS ...] [ONBOARD <dir>])
#
# A GoogleTest program run by tests/rigs/device_rig.sh beside the stand-in
# device (sshd on 127.0.0.2:22 in private namespaces), label "device". The
# rig binds ONBOARD at /mnt/onboard, else gives an empty one. Skipped (77)
# where the rig cannot run (not root).
function(lorvane_device_test name)
  cmake_parse_arguments(T "" "ONBOARD" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  set(rig ${PROJECT_SOURCE_DIR}/tests/rigs/device_rig.sh)
  if(T_ONBOARD)
    add_test(NAME ${name} COMMAND ${rig} ${T_ONBOARD} -- $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${rig} -- $<TARGET_FILE:${name}>)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS device TIMEOUT 300 SKIP_RETURN_CODE 77)
  lorvane_test_environment(${name})
endfunction()
