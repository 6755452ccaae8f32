/*
 * Turns a libxlsxwriter error code into a Spanish phrase that completes the caller's message,
 * using the saved errno where the system may know more than the library.
 */
#include "shell/xlsx_errors.h"

#include <xlsxwriter.h>

#include "platform/files.h"

namespace shell {

std::string xlsxwriter_cause(int lxw_code, int saved_errno) {
  switch (lxw_code) {
    case LXW_NO_ERROR: return "sin error";
    // File and zip-writing failures say little by themselves, so a non-zero errno supplies the
    // cause; with 0 a general phrase stands in.
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
      if (saved_errno != 0) return platform::system_cause(saved_errno);
      return "no se pudo escribir el archivo";
    // The code already tells the cause, so ENOMEM is passed whatever saved_errno holds.
    case LXW_ERROR_MEMORY_MALLOC_FAILED: return platform::system_cause(ENOMEM);
    // These compression failures get one fixed phrase, and errno is not consulted.
    case LXW_ERROR_ZIP_PARAMETER_ERROR:
    case LXW_ERROR_ZIP_BAD_ZIP_FILE:
    case LXW_ERROR_ZIP_INTERNAL_ERROR: return "no se pudo comprimir el libro";
    // From here on the codes report a broken Excel or library limit, and each phrase names the
    // limit or rule so that the user can correct the data.
    case LXW_ERROR_SHEETNAME_LENGTH_EXCEEDED: return "el nombre de la hoja supera los 31 caracteres";
    case LXW_ERROR_INVALID_SHEETNAME_CHARACTER: return "el nombre de la hoja contiene caracteres no válidos";
    case LXW_ERROR_SHEETNAME_START_END_APOSTROPHE:
      return "el nombre de la hoja no puede empezar ni terminar con un apóstrofo";
    case LXW_ERROR_SHEETNAME_ALREADY_USED: return "ya existe una hoja con ese nombre";
    case LXW_ERROR_32_STRING_LENGTH_EXCEEDED: return "un texto supera los 32 caracteres";
    case LXW_ERROR_128_STRING_LENGTH_EXCEEDED: return "un texto supera los 128 caracteres";
    case LXW_ERROR_255_STRING_LENGTH_EXCEEDED: return "un texto supera los 255 caracteres";
    case LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED: return "un texto supera los 32.767 caracteres que admite una celda";
    case LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE: return "una fila o columna queda fuera de la hoja";
    case LXW_ERROR_WORKSHEET_MAX_URL_LENGTH_EXCEEDED: return "un enlace supera los 2.079 caracteres";
    case LXW_ERROR_WORKSHEET_MAX_NUMBER_URLS_EXCEEDED: return "la hoja supera los 65.530 enlaces";
    case LXW_ERROR_IMAGE_DIMENSIONS: return "no se pudieron leer las medidas de una imagen";
    // A code without its own phrase keeps its number, so it can still be looked up: 99 gives
    // "error interno 99 de la biblioteca de libros Excel".
    default: return "error interno " + std::to_string(lxw_code) + " de la biblioteca de libros Excel";
  }
}

}  // namespace shell
