/* Reads the equipment ID of the first usable token, without a PIN.
 *
 *   ZUL_CONFIG='...' equipid */
#include <stdio.h>

#include "common.h"

int main(void) {
  /* The ID comes back without a terminating zero. */
  char id[ZUL_EQUIPMENT_ID_CAPACITY];
  uint32_t id_length = sizeof id, rc;

  if (example_start(1) != ZUL_OK) return example_finish(1);
  rc = ZUL_AppGetEquipID(id, &id_length);
  if (rc != ZUL_OK) {
    example_report("ZUL_AppGetEquipID", rc);
    return example_finish(1);
  }
  printf("equipment ID: %.*s\n", (int)id_length, id);
  return example_finish(0);
}
