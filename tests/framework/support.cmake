hmi_add_test(framework_support_test
    SOURCES support_test.cpp spin_mutex_test.cpp striped_count_test.cpp read_mostly_mutex_test.cpp
    LIBS Hmi::test_support)

hmi_add_test(framework_platform_test
    SOURCES platform_test.cpp
    LIBS Hmi::test_support)
