# ostrelin_add_test(NAME tst_x SOURCES a.cpp ... LIBS lib ... [LABELS l ...] [TIMEOUT s])
# Builds a Qt Test executable and registers it with CTest. Every test runs
# offscreen and fails on any Qt warning, so a stray warning is a test failure. No test
# reads the machine's or the user's ostrelin-cli.conf: both point into an empty folder.
function(ostrelin_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBS})
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    target_compile_definitions(${T_NAME} PRIVATE
        OSTRELIN_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FATAL_WARNINGS=1;OSTRELIN_TEST_NET=${OSTRELIN_TEST_NET};XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/no-config;OSTRELIN_CLI_SYSTEM_CONFIG=${CMAKE_BINARY_DIR}/no-config/system.conf")
    if(T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()
