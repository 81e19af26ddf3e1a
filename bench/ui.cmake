# The workbench's UI thread and logs under a simulated fleet (a plain Qt program, run by hand:
# README, Benchmarks). Qt's targets are imported per folder, so this folder imports them too.
if(TARGET VardekoApp)
    find_package(Qt6 6.2 REQUIRED COMPONENTS Widgets Svg)
    add_executable(vardeko-ui-bench UiLatencyBench.cpp)
    target_link_libraries(vardeko-ui-bench PRIVATE VardekoApp Qt6::Widgets)
    add_dependencies(vardeko-ui-bench vardeko-sim)
endif()
