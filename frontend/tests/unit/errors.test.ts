import { describe, expect, it } from 'vitest';
import { ApiError, detailOf } from '../../src/api/errors';

// What a person reads for each way the service refuses or fails, from the bodies it sends.
describe('refusals in plain words', () => {
  it.each([
    [0, undefined, 'The service cannot be reached. Check that it is running.'],
    [404, { detail: "Workflow 'w1' not found" }, "Workflow 'w1' not found"],
    [
      400,
      { detail: 'Failed to add node: 2 validation errors for BoundsFilterConfig\nbounds.0.lower\n  Input should be a valid number [type=float_type]\nbounds.1.parameter\n  Field required [type=missing]' },
      'Failed to add node:\nbounds.0.lower: Input should be a valid number\nbounds.1.parameter: Field required',
    ],
    [
      422,
      { detail: [{ loc: ['body', 'config'], msg: 'Input should be a valid dictionary', type: 'dict_type' }, { loc: ['query', 'parallel'], msg: 'Input should be a valid boolean', type: 'bool_parsing' }] },
      'config: Input should be a valid dictionary\nparallel: Input should be a valid boolean',
    ],
    [500, 'Internal Server Error', 'The service failed while answering (500). Its log has the details.'],
    [502, '', 'The service failed while answering (502).'],
    [422, { detail: 'Connection validation failed: Type mismatch: source outputs SurrogateModel but target expects DataSet' }, 'Connection validation failed: Type mismatch: source outputs SurrogateModel but target expects DataSet'],
  ])('status %i', (status, body, text) => {
    expect(new ApiError(status, status === 0 ? '' : detailOf(body)).message).toBe(text);
  });
});
