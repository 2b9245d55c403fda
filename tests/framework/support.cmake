hmi_add_test(framework_support_test
    SOURCES support_test.cpp
    LIBS Hmi::test_support)
