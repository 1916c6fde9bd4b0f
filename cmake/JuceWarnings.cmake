# JUCE's own sources under our warning flags. GCC 12 reports -Wdangling-pointer wherever JUCE's
# ListenerList calls its listeners (juce_ListenerList.h): each call links its local iterator into
# the list and unlinks it in the iterator's destructor, before the call returns, which the
# warning does not follow. It is turned off for JUCE's module sources only; our own code, which
# includes the same header, keeps it.
#
# Clang, which the checking builds use, finds more in JUCE's sources (its JACK and ALSA code above
# all): JUCE's own module sources compile quietly there, and our code keeps every warning.
#
# Source properties belong to the folder that sets them: include this in the folder where the
# targets that compile JUCE's modules are made.
get_property(juce_module_names GLOBAL PROPERTY _juce_module_names)
foreach(juce_module IN LISTS juce_module_names)
    get_target_property(juce_module_sources ${juce_module} INTERFACE_SOURCES)
    if(juce_module_sources)
        set_property(SOURCE ${juce_module_sources} APPEND PROPERTY COMPILE_OPTIONS
            $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer> $<$<CXX_COMPILER_ID:Clang>:-w>)
    endif()
endforeach()
