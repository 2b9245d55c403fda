hmi_add_test(framework_serialization_test
    SOURCES serialization_test.cpp serialization_helper_test.cpp serialization_allocation_probe.cpp
    LIBS Hmi::framework Hmi::test_support)
