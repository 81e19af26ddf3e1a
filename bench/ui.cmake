# The workbench's UI thread and logs under a simulated fleet (a plain Qt program, run by hand:
# README, Benchmarks). Qt's targets are imported per folder, so this folder imports them too.
if(TARGET VardekoApp)
    find_package(Qt6 6.2 REQUIRED COMPONENTS Widgets Svg)
    add_executable(vardeko-ui-bench UiLatencyBench.cpp)
    target_link_libraries(vardeko-ui-bench PRIVATE VardekoApp Qt6::Widgets)
    add_dependencies(vardeko-ui-bench vardeko-sim)
endif()

# A long answer into the workbench grid (a plain Qt program, run by hand: README, Benchmarks).
if(TARGET VardekoApp AND TARGET VardekoSimCore)
    add_executable(vardeko-answer-bench AnswerBench.cpp)
    target_link_libraries(vardeko-answer-bench PRIVATE VardekoApp VardekoSimCore Qt6::Widgets)
endif()

# The workbench grid laid out by ticking a group of data items for a fleet of terminals (Google
# Benchmark, run by hand: view_bench [--terminals N]).
if(TARGET VardekoApp)
    find_package(Qt6 6.2 REQUIRED COMPONENTS Widgets Test)
    add_executable(view_bench ${CMAKE_CURRENT_LIST_DIR}/ViewBench.cpp)
    target_link_libraries(view_bench PRIVATE VardekoApp Qt6::Widgets Qt6::Test benchmark::benchmark)
    add_dependencies(view_bench vardeko-sim)
endif()
