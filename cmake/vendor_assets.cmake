# Files the interface loads under fixed names, copied from npm packages.
set(VENDOR_FILES "")
macro(vendor_asset key src)
  string(APPEND asset_lines "${key}\t${src}\n")
  list(APPEND VENDOR_FILES ${src})
endmacro()

vendor_asset(/vendor/katex.min.js ${NM}/katex/dist/katex.min.js)
vendor_asset(/vendor/katex.LICENSE.txt ${NM}/katex/LICENSE)
# Document builders, loaded by the page on first use. docx's browser bundle
# carries its own dependencies; its Node build would pull in nanoid, whose
# engine range excludes Node 20.
vendor_asset(/vendor/docx.iife.js ${NM}/docx/dist/index.iife.js)
vendor_asset(/vendor/exceljs.min.js ${NM}/exceljs/dist/exceljs.min.js)
vendor_asset(/vendor/pptxgen.bundle.js ${NM}/pptxgenjs/dist/pptxgen.bundle.js)
foreach(w 300 400 500 600)
  foreach(s latin latin-ext vietnamese)
    vendor_asset(/assets/fonts/be-vietnam-pro-${w}-${s}.woff2
      ${NM}/@fontsource/be-vietnam-pro/files/be-vietnam-pro-${s}-${w}-normal.woff2)
  endforeach()
endforeach()
