hmi_add_test(framework_trace_test
    SOURCES trace_test.cpp trace_output_test.cpp trace_performance_test.cpp
            trace_capture_test.cpp trace_view_test.cpp
    LIBS Hmi::test_support)

# The environment is read once per process, so these run as whole programs with their own
# environment instead of one test at a time.
add_executable(framework_trace_env_test trace_env_test.cpp)
target_link_libraries(framework_trace_env_test PRIVATE Hmi::framework Hmi::test_support GTest::gtest_main)
hmi_set_warnings(framework_trace_env_test)
add_test(NAME framework_trace_env_valid COMMAND framework_trace_env_test)
set_tests_properties(framework_trace_env_valid PROPERTIES
    ENVIRONMENT "HMI_TRACE_TEST_CASE=valid;HMI_TRACE= EnvModule=4+Work , EnvOther=2 ;HMI_TRACE_CALLBACK_THRESHOLD_MS=250"
    TIMEOUT 60)
add_test(NAME framework_trace_env_malformed COMMAND framework_trace_env_test)
set_tests_properties(framework_trace_env_malformed PROPERTIES
    ENVIRONMENT "HMI_TRACE_TEST_CASE=malformed;HMI_TRACE=EnvOther=2,EnvModule=9;HMI_TRACE_CALLBACK_THRESHOLD_MS=-5"
    TIMEOUT 60)
