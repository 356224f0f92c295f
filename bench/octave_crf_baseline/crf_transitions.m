function T = crf_transitions(theta, model)
%CRF_TRANSITIONS  The S x S transition block of crf_train's parameters: T(a, b), a then b.
T = reshape(theta((model.P + 2) * model.S + 1:end), model.S, model.S);
end
