# The workbench's UI thread and logs under a simulated fleet (a plain Qt program, run by hand:
# README, Benchmarks).
if(TARGET VardekoApp)
    add_executable(vardeko-ui-bench UiLatencyBench.cpp)
    target_link_libraries(vardeko-ui-bench PRIVATE VardekoApp)
    add_dependencies(vardeko-ui-bench vardeko-sim)
endif()
