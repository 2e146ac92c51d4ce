# cmake -DSRC=<qrcode.js of the npm package> -DOUT=<qr_bundle.js> -P QrBundle.cmake
# Copies the QR-code generator into the client as its QR bundle. Without the npm package
# (npm ci not run yet) the bundle says so on the console instead of breaking the build.
if(EXISTS "${SRC}")
  file(READ "${SRC}" body)
  # Byte mode takes the text as UTF-8: the package's default keeps only the low byte of
  # each character, which garbles anything outside ASCII.
  file(WRITE "${OUT}" "// QR bundle of the web client, generated at build time from the npm package\n// qrcode-generator (MIT licence, notice below); do not edit.\n${body}\nqrcode.stringToBytes = qrcode.stringToBytesFuncs['UTF-8'];\n")
else()
  message(WARNING "qrcode-generator is not installed (run npm ci at the top of the source tree); the QR bundle is empty")
  file(WRITE "${OUT}" "// The QR-code generator was not installed when this program was built (npm ci).\nvar qrcode = function () { throw new Error('qr_bundle_missing'); };\nconsole.error('qr_bundle_missing');\n")
endif()
