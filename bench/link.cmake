# Link server: accept storm, memory per held link and echo throughput over loopback, driven by a
# load generator in a child process.
if(TARGET LinkServerLib)
    add_executable(link_bench LinkBench.cpp)
    target_link_libraries(link_bench PRIVATE LinkServerLib VardekoPlatform benchmark::benchmark)
endif()
