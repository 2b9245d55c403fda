hmi_add_test(framework_component_test
    SOURCES
        component_test.cpp
        component_proxy_test.cpp
        component_registry_test.cpp
        component_text_test.cpp
    LIBS Hmi::framework Hmi::test_support)
