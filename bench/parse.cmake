# Frame interpretation: link-field decode and full descriptions (needs ZelRuleLib).
if(TARGET ZelRuleLib)
    add_executable(parse_bench ${CMAKE_CURRENT_LIST_DIR}/ParseBench.cpp)
    target_link_libraries(parse_bench PRIVATE ZelRuleLib ItemCatalogLib benchmark::benchmark_main)
endif()
