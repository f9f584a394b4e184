# cmake -DINPUT=page.1.in -DOUTPUT=page.1 -DPROJECT_VERSION=X.Y.Z -P GenerateManPage.cmake
# Puts a manual page together: each line `.\" include NAME` becomes the file NAME beside
# the page, then @PROJECT_VERSION@ is filled in.
file(READ "${INPUT}" text)
get_filename_component(folder "${INPUT}" DIRECTORY)
string(REGEX MATCHALL "\\.\\\\\" include [^\n]+" includes "${text}")
foreach(line IN LISTS includes)
    string(REGEX REPLACE "^\\.\\\\\" include " "" name "${line}")
    if(NOT EXISTS "${folder}/${name}")
        message(FATAL_ERROR "${INPUT}: no ${name} to include")
    endif()
    file(READ "${folder}/${name}" part)
    string(REPLACE "${line}\n" "${part}" text "${text}")
endforeach()
string(CONFIGURE "${text}" text @ONLY)
file(WRITE "${OUTPUT}" "${text}")
