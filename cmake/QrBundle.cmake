# cmake -DSRC=<qrcode.js of qrcode-generator> -DOUT=<qr_bundle.js> -P QrBundle.cmake
# Copies the QR-code generator into the client as its QR bundle (the configure step made
# sure it exists).
if(NOT EXISTS "${SRC}")
  message(FATAL_ERROR "The QR-code generator ${SRC} is gone since the configure step: install it again "
    "(node-qrcode-generator, or npm ci)")
endif()
file(READ "${SRC}" body)
# Byte mode takes the text as UTF-8: the package's default keeps only the low byte of each
# character, which garbles anything outside ASCII.
file(WRITE "${OUT}" "// QR bundle of the web client, generated at build time from qrcode-generator\n// (MIT licence, notice below); do not edit.\n${body}\nqrcode.stringToBytes = qrcode.stringToBytesFuncs['UTF-8'];\n")
