# Tests of the engine, the codeset units and the module's entry points.
icv_add_test(test_conversion_cases test_conversion_cases.cpp)
icv_add_test(test_codesets test_codesets.cpp)
icv_add_test(test_entry_points test_entry_points.cpp)
icv_add_test(test_restoration test_restoration.cpp)
icv_add_test(test_properties test_properties.cpp)
