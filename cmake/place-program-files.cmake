# Puts the default settings file and the alert sounds beside the built program.
# An existing settings file is the operator's and is never overwritten.
if(NOT EXISTS "${PROGRAM_DIR}/quorvane.ini")
    file(COPY "${SOURCE_DIR}/quorvane.ini" DESTINATION "${PROGRAM_DIR}")
endif()
foreach(dir ring mp3)
    if(EXISTS "${SOURCE_DIR}/${dir}")
        file(COPY "${SOURCE_DIR}/${dir}" DESTINATION "${PROGRAM_DIR}")
    endif()
endforeach()
