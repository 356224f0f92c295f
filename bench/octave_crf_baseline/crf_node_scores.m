function scores = crf_node_scores(theta, seq, model)
%CRF_NODE_SCORES  A sequence's N x S node log-potentials under crf_train's parameters.
scores = seqlab_stateScores(seq.x, theta(1:(model.P + 2) * model.S), model.featureStart, ...
                            int32(model.S));
end
