hmi_add_test(framework_types_test
    SOURCES types_test.cpp small_vector_test.cpp
    LIBS Hmi::framework)
