// Validates the OpenAPI document named on the command line with swagger-parser: the structure,
// and every reference resolved.
import SwaggerParser from "@apidevtools/swagger-parser";

const file = process.argv[2];
try {
  await SwaggerParser.validate(file);
  console.log(`${file}: valid`);
} catch (error) {
  console.error(`${file}: ${error.message}`);
  process.exit(1);
}
